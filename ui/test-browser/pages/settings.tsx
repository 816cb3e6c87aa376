// The settings store client against the bridge double; "?damaged" starts with a file that the
// store cannot read.
import { useSettings } from "../../src/shared/settings";
import { ErrorAlert } from "../../src/shared/ui";
import { installPageDouble, renderTestPage } from "./ready";

const core = installPageDouble({
  files: new URLSearchParams(location.search).has("damaged") ? { "settings.json": { unreadable: "{kaputt" } } : {},
});
core.reply("shortcuts_apply", []);

function Status() {
  const { state } = useSettings();
  return (
    <div className="p-4">
      <p id="status">{state.status}</p>
      {state.status === "unreadable" && <ErrorAlert text={state.message} />}
    </div>
  );
}

renderTestPage(<Status />);
