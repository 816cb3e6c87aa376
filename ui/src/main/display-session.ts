import { useEffect, useState } from "react";
import { bridge } from "../shared/bridge";

export const sessionTexts = {
  wayland:
    "Wayland: Varnex läuft über XWayland. Kürzel wirken nur, solange ein Varnex-Fenster den Fokus hat (außer der Compositor erlaubt X11-Grabs); Aufnahmen zeigen nur X11-Fenster.",
} as const;

/** `useWaylandSession`: true once the core says the desktop session is Wayland; a failed question
 * counts as no. */
export function useWaylandSession(): boolean {
  const [wayland, setWayland] = useState(false);
  useEffect(() => {
    let mounted = true;
    bridge.invoke<string>("display_session").then(
      (session) => mounted && setWayland(session === "wayland"),
      () => {},
    );
    return () => {
      mounted = false;
    };
  }, []);
  return wayland;
}
