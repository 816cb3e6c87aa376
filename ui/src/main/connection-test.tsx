// Sends the fixed test picture with the draft's model, effort and active instruction, and shows
// whatever comes back; it judges nothing.
import { useAiAsk, type AnswerState } from "../shared/ai";
import { MarkdownAnswer } from "../shared/answer";
import { Button } from "../shared/ui";
import { TEST_IMAGE } from "./test-image";

export interface ConnectionTestRequest {
  model: string;
  reasoningEffort: string;
  instructions: string;
}

export const connectionTestTexts = {
  section: "Verbindung testen",
  start: "Verbindung testen",
  cancel: "Abbrechen",
  cancelled: "Test abgebrochen.",
  answer: "Antwort",
} as const;

export function ConnectionTest({ request }: { request: ConnectionTestRequest }) {
  const { state, ask, cancel } = useAiAsk();
  return (
    <section aria-label={connectionTestTexts.section} className="flex flex-col items-start gap-2">
      {state.status === "streaming" ? (
        <Button type="button" variant="outline" size="sm" onClick={cancel}>
          {connectionTestTexts.cancel}
        </Button>
      ) : (
        <Button
          type="button"
          variant="secondary"
          size="sm"
          disabled={state.status === "sending"}
          onClick={() => ask({ ...request, imageBase64: TEST_IMAGE })}
        >
          {connectionTestTexts.start}
        </Button>
      )}
      <ConnectionTestResult state={state} />
    </section>
  );
}

export function ConnectionTestResult({ state }: { state: AnswerState }) {
  switch (state.status) {
    case "idle":
    case "sending":
      return null;
    case "cancelled":
      return (
        <p role="status" className="text-sm text-muted-foreground">
          {connectionTestTexts.cancelled}
        </p>
      );
    case "streaming":
    case "answered":
      return (
        <div
          role="region"
          aria-live="polite"
          aria-label={connectionTestTexts.answer}
          className="max-h-[10rem] w-full overflow-y-auto"
        >
          <MarkdownAnswer text={state.text} />
        </div>
      );
    case "error":
      return (
        <p role="alert" className="text-sm wrap-anywhere text-destructive">
          {state.error.message}
        </p>
      );
  }
}
