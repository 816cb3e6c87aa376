import { CircleAlert } from "lucide-react";
import type { ComponentProps } from "react";
import { joinClasses } from "./join-classes";

export type ErrorAlertProps = Omit<ComponentProps<"p">, "children"> & { text: string };

/** A failure the user must see, announced to assistive technology. */
export function ErrorAlert({ text, className, ...props }: ErrorAlertProps) {
  return (
    <p
      role="alert"
      data-slot="error-alert"
      className={joinClasses(
        "flex gap-2 rounded-md border border-destructive/25 bg-tint-destructive px-2.5 py-2 text-[13px] leading-snug text-destructive",
        className,
      )}
      {...props}
    >
      <CircleAlert aria-hidden="true" className="mt-px size-3.5 shrink-0" />
      <span className="min-w-0 wrap-anywhere">{text}</span>
    </p>
  );
}
