import { acceleratorKeys, KbdCombo } from "../../src/shared/keys";
import { renderTestPage } from "./ready";

renderTestPage(
  <div className="p-4">
    <KbdCombo keys={acceleratorKeys("CommandOrControl+Shift+Space")} />
  </div>,
);
