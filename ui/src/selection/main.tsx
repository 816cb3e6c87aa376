import { mountPage } from "../shared/mount";
import { SelectionView } from "./selection-view";
import { selectionPort } from "./selection-port";

mountPage("selection.html", () => <SelectionView port={selectionPort} />);
