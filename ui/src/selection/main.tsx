import { mountPage } from "../shared/mount";

function Page() {
  return <div className="m-2 inline-block rounded-md bg-hud px-2 py-1 text-xs text-foreground">Varnex Auswahl</div>;
}

mountPage("selection.html", <Page />);
