import { Button } from "../shared/ui";
import { updateStatusText, type Updater } from "./updater";

export const updaterStatusTexts = {
  install: "Installieren und neu starten",
  check: "Nach Updates suchen",
  retry: "Erneut prüfen",
  progress: "Download",
} as const;

export function UpdaterStatus({ updater }: { updater: Updater }) {
  const { state, checkNow, install } = updater;
  if (state.kind === "off") return null;
  const tone =
    state.kind === "error" ? "text-destructive" : state.kind === "available" ? "text-foreground" : "text-muted-foreground";
  return (
    <div aria-live="polite" className="flex flex-col gap-2 text-[13px]">
      <div className="flex min-h-8 items-center justify-between gap-3">
        <span className={`flex items-center gap-2 ${tone}`}>
          {state.kind === "available" && <span aria-hidden="true" className="size-1.5 shrink-0 rounded-full bg-info" />}
          {updateStatusText(state)}
        </span>
        {state.kind === "available" && (
          <Button type="button" size="sm" onClick={install}>
            {updaterStatusTexts.install}
          </Button>
        )}
        {state.kind === "up-to-date" && (
          <Button type="button" size="sm" variant="outline" onClick={checkNow}>
            {updaterStatusTexts.check}
          </Button>
        )}
        {state.kind === "error" && (
          <Button type="button" size="sm" variant="outline" onClick={checkNow}>
            {updaterStatusTexts.retry}
          </Button>
        )}
      </div>
      {state.kind === "downloading" && state.percent !== null && (
        <div
          role="progressbar"
          aria-label={updaterStatusTexts.progress}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={state.percent}
          className="h-1 w-full overflow-hidden rounded-full bg-muted"
        >
          <div className="h-full bg-info" style={{ width: `${state.percent}%` }} />
        </div>
      )}
      {state.kind === "error" && <p className="text-xs wrap-anywhere text-muted-foreground">{state.message}</p>}
    </div>
  );
}
