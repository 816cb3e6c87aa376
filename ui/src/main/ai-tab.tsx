import { reasoningEfforts, type ReasoningEffort, type Settings } from "../shared/settings";
import { Input, Label, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../shared/ui";
import { ApiKeySection, type KeyStatusApi } from "./api-key";
import { ConnectionTest, type ConnectionTestRequest } from "./connection-test";

export const aiTabTexts = {
  model: "Modell",
  effort: "Denkaufwand",
  noActiveTemplate: "Keine aktive Vorlage — „Verbindung testen\" braucht eine.",
} as const;

export interface AiTabProps {
  keyStatus: KeyStatusApi;
  ai: Settings["ai"];
  onAiChange(ai: Settings["ai"]): void;
  /** Null when the draft has no active template. */
  testRequest: ConnectionTestRequest | null;
  disabled?: boolean;
}

export function AiTab({ keyStatus, ai, onAiChange, testRequest, disabled }: AiTabProps) {
  return (
    <div className="flex flex-col gap-4">
      <ApiKeySection keyStatus={keyStatus} />
      <div className="flex gap-2">
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <Label htmlFor="model">{aiTabTexts.model}</Label>
          <Input
            id="model"
            spellCheck={false}
            value={ai.model}
            onChange={(event) => onAiChange({ ...ai, model: event.target.value })}
          />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor="effort">{aiTabTexts.effort}</Label>
          <Select
            value={ai.reasoningEffort}
            disabled={disabled}
            onValueChange={(value) => onAiChange({ ...ai, reasoningEffort: value as ReasoningEffort })}
          >
            <SelectTrigger id="effort">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {reasoningEfforts.map((effort) => (
                <SelectItem key={effort} value={effort}>
                  {effort}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      </div>
      {testRequest ? (
        <ConnectionTest request={testRequest} />
      ) : (
        <p role="alert" className="text-sm text-destructive">
          {aiTabTexts.noActiveTemplate}
        </p>
      )}
    </div>
  );
}
