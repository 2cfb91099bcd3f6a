// The controls under the description: the agent that drafts it, "fill" and "polish", and what the
// drafting says while it runs or when its answer was not used.
import { useTranslation } from "react-i18next";
import type { useDescriptionDrafting } from "./useDescriptionDrafting";

interface Props {
  drafting: ReturnType<typeof useDescriptionDrafting>;
  busy: boolean;
  description: string;
}

export function DescriptionDrafting({ drafting, busy, description }: Props) {
  const { t } = useTranslation();
  const { agents, agentId, setAgentId, running, notice } = drafting;
  return (
    <div className="subagent-description-actions">
      {agents.length > 0 ? (
        <>
          <label htmlFor="subagent-description-agent">{t("subagents.descriptionAgent")}</label>
          <select
            id="subagent-description-agent"
            value={agentId ?? ""}
            disabled={busy || running !== undefined}
            onChange={(event) => setAgentId(event.target.value)}
          >
            {agents.map((agent) => (
              <option key={agent.agentId} value={agent.agentId}>
                {agent.displayName}
              </option>
            ))}
          </select>
          <button type="button" className="button secondary" disabled={busy || running !== undefined} onClick={() => void drafting.drafting("fill")}>
            {t("subagents.descriptionFill")}
          </button>
          <button
            type="button"
            className="button secondary"
            disabled={busy || running !== undefined || description.trim() === ""}
            onClick={() => void drafting.drafting("polish")}
          >
            {t("subagents.descriptionPolish")}
          </button>
        </>
      ) : (
        <p className="subagent-muted">{t("subagents.descriptionUnavailable")}</p>
      )}
      {running !== undefined && (
        <p className="subagent-muted" role="status">
          {t("subagents.descriptionRunning")}
        </p>
      )}
      {notice && (
        <p className="subagent-notice" role="alert">
          {notice}
        </p>
      )}
    </div>
  );
}
