import { mountPage } from "../shared/mount";

function Page() {
  return <div className="p-4 text-neutral-100">Varnex Auswahl</div>;
}

mountPage("selection.html", <Page />);
