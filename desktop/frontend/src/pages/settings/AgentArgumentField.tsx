// One agent's custom arguments as a line: shows the saved list until edited, saves on leaving the
// field or Enter, and refuses a line that does not parse.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { messages } from "../../i18n/messages";
import { StatusMark } from "../../components";
import { formatArgumentLine, parseArgumentLine, type ArgumentLineError, type InvocationArgument } from "./argumentLine";

export function AgentArgumentField({
  agentId,
  agentName,
  saved,
  disabled,
  backendError,
  onSave,
}: {
  agentId: string;
  agentName: string;
  saved: readonly InvocationArgument[];
  disabled: boolean;
  backendError?: string;
  onSave: (list: InvocationArgument[]) => Promise<boolean>;
}) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState<string | null>(null);
  const [lineError, setLineError] = useState<ArgumentLineError | null>(null);
  const [saving, setSaving] = useState(false);
  const shown = draft ?? formatArgumentLine(saved);
  const errorId = `settings-agent-argument-error-${agentId}`;
  const error = lineError ? t(`settings.argumentLineErrors.${lineError}`) : backendError ? messages.settings(backendError) : null;

  const save = async () => {
    if (draft === null || disabled || saving) return;
    const parsed = parseArgumentLine(draft);
    if (!parsed.ok) {
      setLineError(parsed.error);
      return;
    }
    setSaving(true);
    const succeeded = await onSave(parsed.arguments);
    setSaving(false);
    if (succeeded) setDraft(null);
  };

  return (
    <div className="agent-invocation-argument">
      <input
        type="text"
        value={shown}
        aria-label={t("settings.agentArgumentLine", { agent: agentName })}
        // "sonnet" names a Claude model: the other agents are shown the flag with a model to fill in.
        placeholder={t(agentId === "claude-code" ? "settings.agentArgumentPlaceholder" : "settings.agentArgumentPlaceholderModel")}
        disabled={disabled}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        spellCheck={false}
        onChange={(event) => {
          setDraft(event.target.value);
          setLineError(null);
        }}
        onBlur={() => void save()}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            void save();
          }
        }}
      />
      {error && (
        <span className="settings-row-error" id={errorId}>
          <StatusMark tone="danger" />
          {error}
        </span>
      )}
    </div>
  );
}
