// The selection page on the bridge double. `selection_image` answers the JPEG bytes of a drawn
// 1920 × 1080 screen, as the core does for a monitor of that size.
import { SelectionView } from "../../src/selection/selection-view";
import { selectionPort } from "../../src/selection/selection-port";
import { installPageDouble, renderTestPage } from "./ready";

const core = installPageDouble({ windowLabel: "selection" });

async function screenJpeg(): Promise<ArrayBuffer> {
  const canvas = document.createElement("canvas");
  canvas.width = 1920;
  canvas.height = 1080;
  const g = canvas.getContext("2d")!;
  g.fillStyle = "#1e3a5f";
  g.fillRect(0, 0, 1920, 1080);
  g.fillStyle = "#f4f4f6";
  g.font = "64px sans-serif";
  g.fillText("Eingefrorener Bildschirm 1920 × 1080", 200, 300);
  for (let x = 0; x < 1920; x += 120) g.fillRect(x, 1000, 60, 80);
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), "image/jpeg", 0.9));
  return blob.arrayBuffer();
}

const jpeg = screenJpeg();
core
  .handle("selection_image", () => jpeg)
  .reply("selection_show", null)
  .reply("selection_finish", true);

renderTestPage(<SelectionView port={selectionPort} />);
