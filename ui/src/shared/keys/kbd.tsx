import type { ComponentProps } from "react";
import { joinClasses } from "../ui/join-classes";

/** One keycap. */
export function Kbd({ className, ...props }: ComponentProps<"kbd">) {
  return (
    <kbd
      data-slot="kbd"
      className={joinClasses(
        "keycap-surface inline-flex h-[18px] min-w-[18px] items-center justify-center rounded-sm px-1 font-sans text-[11px] leading-none font-medium text-foreground/85 select-none",
        className,
      )}
      {...props}
    />
  );
}

/** A row of keycaps, one per label. */
export function KbdCombo({ keys, className }: { keys: readonly string[]; className?: string }) {
  return (
    <span data-slot="kbd-combo" className={joinClasses("inline-flex items-center gap-0.5", className)}>
      {keys.map((key, index) => (
        <Kbd key={index}>{key}</Kbd>
      ))}
    </span>
  );
}
