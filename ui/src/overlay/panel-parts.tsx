// The pieces of the overlay panel that only render what they are given.
import { ArrowUp, ShieldAlert, ShieldCheck } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { MarkdownAnswer } from "../shared/answer";
import { Kbd, KbdCombo, acceleratorKeys } from "../shared/keys";
import { Button, ErrorAlert, joinClasses } from "../shared/ui";
import { canFollowUp, flowTexts, flowView, followUpCount, followUpOffered, type FlowState, type ViewStep } from "./capture-flow";
import type { ProtectionStatus } from "./overlay-window";

export const panelTexts = {
  name: "Varnex",
  fullscreen: "Vollbild",
  region: "Bereich",
  close: "Overlay schließen",
  copy: "Kopieren",
  copyName: "Antwort kopieren",
  copied: "Kopiert",
  copiedName: "Antwort kopiert",
  earlierAnswer: "Frühere Antwort",
  answer: "Antwort",
  question: "Rückfrage",
  askForm: "Rückfrage stellen",
  placeholder: "Rückfrage …",
  send: "Rückfrage senden",
  notNow: "Gerade nicht möglich: Antwort oder Aufnahme läuft noch.",
  checking: "Schutz wird geprüft …",
  protection: (label: string) => `Aufnahmeschutz: ${label}`,
  interactiveMode: "Bedienmodus ",
  readingBack: " Lesemodus",
  readingMode: "Lesemodus",
  operate: " bedienen",
  badOpacity: (message: string) => `Deckkraft in den Einstellungen ungültig: ${message} Bis zur Korrektur ist das Panel deckend.`,
  eventNotConnected: (name: string, reason: string) => `Kürzel-Ereignis ${name} nicht verbunden: ${reason}`,
  captureNotConnected: (reason: string) => `Aufnahme-Ereignisse nicht verbunden: ${reason}`,
  notCopied: (reason: string) => `Antwort nicht kopiert: ${reason}`,
} as const;

export const statusTexts: Partial<Record<ViewStep, string>> = {
  capturing: "Bildschirm wird aufgenommen …",
  selecting: "Bereich ziehen · Esc bricht ab",
  prompting: "Sende an die KI …",
  streaming: "KI antwortet …",
};

export function StatusLine({ text }: { text: string }) {
  return (
    <p aria-live="polite" className="flex items-center gap-2 text-xs text-muted-foreground">
      <span
        aria-hidden="true"
        className="size-1.5 shrink-0 rounded-full bg-info shadow-[0_0_6px_var(--info)] motion-safe:animate-pulse"
      />
      {text}
    </p>
  );
}

export function QuestionBubble({ text }: { text: string }) {
  return (
    <p
      role="note"
      aria-label={panelTexts.question}
      className="ml-auto max-w-[85%] rounded-lg rounded-br-sm bg-secondary px-2.5 py-1.5 text-[13px] leading-snug break-words whitespace-pre-wrap"
    >
      {text}
    </p>
  );
}

/** `failureText`: what the current block shows as failed, if anything. */
export function failureText(state: FlowState): string | null {
  if (state.failure !== null) return state.failure;
  const answer = state.shown?.answer;
  if (answer?.status === "error") return answer.error.message;
  if (answer?.status === "cancelled") return flowTexts.cancelled;
  return null;
}

export function FlowView({ state, currentRef }: { state: FlowState; currentRef: React.Ref<HTMLDivElement> }) {
  const status = statusTexts[flowView(state)];
  const shown = state.shown;
  const failure = failureText(state);
  const answer = shown?.answer;
  const text = answer && "text" in answer ? answer.text : "";
  const underway = answer?.status === "sending" || answer?.status === "streaming";
  // Every turn, the current one last, in one list: when a follow-up begins, the answer that was
  // current stays the same view and is not laid out afresh from its start.
  const earlier = (shown?.turns ?? []).map((turn, index) => (
    <div key={index} className="flex flex-col gap-2">
      {turn.question != null && <QuestionBubble key="question" text={turn.question} />}
      <section key="answer" aria-label={panelTexts.earlierAnswer}>
        <MarkdownAnswer text={turn.answer} className="text-foreground/85" />
      </section>
    </div>
  ));
  const current = (
    <div key={earlier.length} ref={currentRef} className="flex flex-col gap-2">
      {shown?.question != null && <QuestionBubble key="question" text={shown.question} />}
      {failure !== null && <ErrorAlert key="failure" text={failure} />}
      {/* A polite live region, there before the first piece arrives so that pieces are changes to
          it; busy while it streams, so that the answer is read once and not piece by piece. */}
      {(underway || text !== "") && (
        <section key="answer" aria-label={panelTexts.answer} aria-live="polite" aria-busy={underway}>
          {text !== "" && <MarkdownAnswer text={text} streaming={answer?.status === "streaming"} />}
        </section>
      )}
    </div>
  );
  // The turns and the current block in one list: when a follow-up begins, the answer that was
  // current stays the same view as an earlier turn and is not laid out afresh from its start.
  return (
    <div className="flex flex-col gap-3">
      {status && <StatusLine text={status} />}
      {[...earlier, current]}
    </div>
  );
}

export function ProtectionBadge({ status, onToggle }: { status: ProtectionStatus | null; onToggle(): void }) {
  if (!status) {
    return (
      <span aria-live="polite" className="px-2 text-xs text-muted-foreground">
        {panelTexts.checking}
      </span>
    );
  }
  const Icon = status.excluded ? ShieldCheck : ShieldAlert;
  return (
    <button
      type="button"
      title={status.reason}
      aria-label={panelTexts.protection(status.label)}
      aria-pressed={status.excluded}
      onClick={onToggle}
      className={joinClasses(
        "inline-flex h-6 shrink-0 items-center gap-1 rounded-full border px-2 text-[11px] font-medium tracking-[0.2px] transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring/60 [&_svg]:size-3",
        status.excluded
          ? "border-success/25 bg-tint-success text-success hover:bg-tint-success-strong"
          : "border-destructive/30 bg-tint-destructive text-destructive hover:bg-tint-destructive-strong",
      )}
    >
      <Icon aria-hidden="true" />
      {status.label}
    </button>
  );
}

export function ModeHint({ interactive, shortcut }: { interactive: boolean; shortcut: string | null | undefined }) {
  return (
    <div className="flex items-center gap-2 text-xs text-muted-foreground text-halo">
      <span data-testid="mode-hint" className="inline-flex items-center whitespace-pre">
        {interactive ? (
          <>
            {panelTexts.interactiveMode}
            <Kbd>Esc</Kbd>
            {panelTexts.readingBack}
          </>
        ) : (
          <>
            {panelTexts.readingMode}{" "}
            {shortcut ? (
              <>
                <KbdCombo keys={acceleratorKeys(shortcut)} />
                {panelTexts.operate}
              </>
            ) : null}
          </>
        )}
      </span>
    </div>
  );
}

const maxFieldHeight = 84;

export interface FollowUpFormProps {
  state: FlowState;
  interactive: boolean;
  onSubmit(text: string): boolean;
}

/** Mounted afresh for each shown capture, so its text and its refusal start empty. */
export function FollowUpForm({ state, interactive, onSubmit }: FollowUpFormProps) {
  const [text, setText] = useState("");
  const [refused, setRefused] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const possible = canFollowUp(state);

  useEffect(() => {
    if (interactive) field.current?.focus();
  }, [interactive]);

  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, maxFieldHeight)}px`;
  }, [text]);

  if (!state.shown || !followUpOffered(state)) return null;
  if (followUpCount(state.shown) >= 10) {
    return <p className="px-1 text-xs text-muted-foreground">{flowTexts.limit}</p>;
  }

  const submit = () => {
    if (text.trim() === "") return;
    if (onSubmit(text)) {
      setText("");
      setRefused(false);
    } else {
      setRefused(true);
    }
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      submit();
    }
  };

  return (
    <form
      aria-label={panelTexts.askForm}
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <div
        className={joinClasses(
          "flex items-end gap-1.5 rounded-lg border border-input bg-card p-1 pl-2.5 transition-[border-color] focus-within:border-info/60",
          !interactive && "*:opacity-60",
        )}
      >
        <textarea
          ref={field}
          rows={1}
          aria-label={panelTexts.question}
          placeholder={panelTexts.placeholder}
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            setRefused(false);
          }}
          onKeyDown={onKeyDown}
          className="max-h-24 min-h-7 flex-1 resize-none bg-transparent py-1 text-[13px] leading-5 outline-none placeholder:text-muted-foreground"
        />
        <Button
          type="submit"
          size="icon-sm"
          aria-label={panelTexts.send}
          disabled={!possible || text.trim() === ""}
          className="size-7 rounded-md"
        >
          <ArrowUp aria-hidden="true" />
        </Button>
      </div>
      {refused && !possible && <p className="px-1 text-xs text-muted-foreground">{panelTexts.notNow}</p>}
    </form>
  );
}
