import { useEffect, useState } from "react";
import { bridge } from "../shared/bridge";
import { textOf } from "../shared/text-of";

export type VersionState = { state: "loading" } | { state: "ready"; version: string } | { state: "error"; message: string };

/** `useAppVersion`: the program's version, asked once per page load. */
export function useAppVersion(): VersionState {
  const [version, setVersion] = useState<VersionState>({ state: "loading" });
  useEffect(() => {
    let mounted = true;
    bridge.appVersion().then(
      (text) => mounted && setVersion({ state: "ready", version: text }),
      (failure: unknown) => mounted && setVersion({ state: "error", message: textOf(failure) }),
    );
    return () => {
      mounted = false;
    };
  }, []);
  return version;
}
