import { mountPage } from "../shared/mount";

function Page() {
  return (
    <main className="p-4">
      <h1 className="text-[15px] font-medium text-foreground">Varnex</h1>
    </main>
  );
}

mountPage("index.html", <Page />);
