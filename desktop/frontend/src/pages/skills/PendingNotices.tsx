// Status blocks of stored requests that have no cell to show them: the skill is not a row, or its
// agent is not detected (the detail view shows those of its own skill).
import { useTranslation } from "react-i18next";
import { StatusMark } from "../../components";
import { combinationError, type MatrixContext } from "./SkillMatrix";
import { requestCombinationKey, targetKey, type ApplicationRequest } from "./requestStore";
import { agentName, type SkillsSnapshot } from "./skillsModel";

interface Props {
  context: MatrixContext;
  requests: readonly ApplicationRequest[];
  snapshot: SkillsSnapshot;
}

export function PendingNotices({ context, requests, snapshot }: Props) {
  const { t } = useTranslation();
  if (requests.length === 0) return null;
  return (
    <div className="skill-pending-notices">
      {requests.map((request) => {
        const agentKey = targetKey(request.target);
        const skill = snapshot.skills.find((row) => row.id === request.centerId);
        const name = skill?.name ?? t("skills.pendingSkill");
        const agent = request.target.kind === "agent" ? snapshot.agents.find((entry) => entry.id === agentKey) : undefined;
        const agentLabel = request.target.kind === "agent" ? (agent ? agentName(agent) : agentKey) : null;
        const error =
          combinationError(context, request.centerId, agentKey) ?? t("skills.errors.application_result_unknown");
        return (
          <div key={requestCombinationKey(request)} className="skill-pending-notice" role="status">
            <StatusMark tone="warning" />
            <span className="skill-pending-text">
              <strong>
                {name}
                {agentLabel !== null && ` · ${agentLabel}`}
              </strong>
              <span>{error}</span>
            </span>
            <button
              type="button"
              className="button secondary"
              aria-label={
                agentLabel !== null
                  ? t("skills.retryAgentApplicationName", { name, agent: agentLabel })
                  : t("skills.retryApplicationName", { name })
              }
              disabled={context.runner.isRunning(request.centerId, agentKey)}
              onClick={() => void context.runner.resume(request.centerId, agentKey)}
            >
              {t("skills.retryApplication")}
            </button>
          </div>
        );
      })}
    </div>
  );
}
