import { mountPage } from "../shared/mount";

function Page() {
  return (
    <div className="m-2 rounded-xl border border-hud-border bg-hud p-3 text-sm text-foreground text-halo">
      Varnex Overlay
    </div>
  );
}

mountPage("overlay.html", <Page />);
