import { mountPage } from "../shared/mount";

function Page() {
  return <div className="p-4 text-neutral-100">Varnex Overlay</div>;
}

mountPage("overlay.html", <Page />);
