import { createRoot } from "react-dom/client";
import "../../src/shared/theme.css";
import { acceleratorKeys, KbdCombo } from "../../src/shared/keys";

createRoot(document.getElementById("root")!).render(
  <div className="p-4">
    <KbdCombo keys={acceleratorKeys("CommandOrControl+Shift+Space")} />
  </div>,
);
