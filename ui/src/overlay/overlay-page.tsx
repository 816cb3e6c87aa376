// The overlay page as the program mounts it: the window controller, the capture flow and the panel.
import { followedAskSettings, CaptureFlow, sendCaptureAsk, sendCaptureFollowUp, subscribeCapture } from "./flow-store";
import { OverlayController } from "./overlay-controller";
import { OverlayPanel } from "./overlay-panel";
import { onOverlayEvent, setPanelShape } from "./overlay-window";
import { watchInteract, watchOpacity } from "./settings-watch";

/** The overlay page's two stores and its panel; the test pages build the same. */
export function createOverlayPage() {
  const controller = new OverlayController();
  // Read now, so the first capture does not wait for the store either; a failure shows at the ask.
  const askSettings = followedAskSettings();
  Promise.resolve().then(askSettings).catch(() => {});
  const flow = new CaptureFlow({ askSettings, ask: sendCaptureAsk, followUp: sendCaptureFollowUp, reveal: controller.reveal });
  const panel = (
    <OverlayPanel
      controller={controller}
      flow={flow}
      subscribe={onOverlayEvent}
      subscribeCapture={subscribeCapture}
      watchInteract={watchInteract}
      watchOpacity={watchOpacity}
      setShape={setPanelShape}
    />
  );
  return { controller, flow, panel };
}
