// The overlay page on the bridge double, in a window of the panel's size. The checks drive the
// core's side through window.core: capture events, channel messages, the settings file.
import { defaultSettings } from "../../src/shared/settings";
import { createOverlayPage } from "../../src/overlay/overlay-page";
import { installPageDouble, renderTestPage } from "./ready";

const core = installPageDouble({ windowLabel: "overlay", files: { "settings.json": { settings: defaultSettings } } });
core.cursor = { x: 2000, y: 500 };
core.monitors = [
  {
    name: "left",
    position: { x: 0, y: 0 },
    size: { width: 1920, height: 1080 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
    scaleFactor: 1,
  },
  {
    name: "right",
    position: { x: 1920, y: 0 },
    size: { width: 1920, height: 1080 },
    workArea: { position: { x: 1920, y: 0 }, size: { width: 1920, height: 1040 } },
    scaleFactor: 1,
  },
];
core
  .reply("overlay_set_bounds", null)
  .reply("overlay_force_topmost", null)
  .reply("overlay_take_foreground", true)
  .reply("overlay_restore_foreground", true)
  .reply("overlay_capture_affinity", { kind: "unverifiable" })
  .reply("capture_ask", null)
  .reply("capture_follow_up", null);

renderTestPage(createOverlayPage().panel);
