// How a failure reads when a page shows it: a rejected command's text as it is, a page error as
// "Error: " and its message.

/** The text form of a failure: a text unchanged, an error as its name, ": " and its message. */
export function textOf(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return String(failure);
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    // A command may reject with an object ({kind, message}); its message is the readable part.
    return (failure as { message: string }).message;
  }
  try {
    return typeof failure === "object" && failure !== null ? JSON.stringify(failure) : String(failure);
  } catch {
    return String(failure);
  }
}

/** An error's message, any other failure's text form. */
export function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : textOf(failure);
}
