// What the library says above its skills: a request that could not be kept, a built-in's refusal,
// storage issues with the way to recover, and agents whose extension is not active.
import { useTranslation } from "react-i18next";
import { StatusMark } from "../../components";
import type { SkillsSnapshot } from "./skillsModel";

interface Props {
  snapshot: SkillsSnapshot;
  storageError: boolean;
  builtInError: string | null;
  builtInErrorText: (code: string) => string;
  loading: boolean;
  recover: () => void;
}

export function LibraryNotices({ snapshot, storageError, builtInError, builtInErrorText, loading, recover }: Props) {
  const { t } = useTranslation();
  const issues = snapshot.storageIssues;
  // Agents whose extension is not active: the skills linked for them are frozen until it is again.
  const frozenAgents = snapshot.leftOutAgents.filter((left) => left.code === "agent_extension_inactive");
  const cleanupOnly = issues.length > 0 && issues.every((issue) => issue.state === "completed");
  return (
    <>
      {storageError && (
        <p className="skills-alert" role="alert">
          {t("skills.errors.application_request_storage_failed")}
        </p>
      )}
      {builtInError && (
        <p className="skills-alert" role="alert">
          {builtInErrorText(builtInError)}
        </p>
      )}
      {issues.length > 0 && (
        <div className="skills-storage-notice" data-cleanup-only={cleanupOnly} role="status">
          <StatusMark tone="warning" />
          <span>
            {cleanupOnly
              ? t("skills.cleanupIssues", { count: issues.length })
              : t("skills.storageIssues", { count: issues.length })}
          </span>
          <button type="button" className="button secondary" disabled={loading} onClick={recover}>
            {t(cleanupOnly ? "skills.cleanupState" : "skills.recoverState")}
          </button>
        </div>
      )}
      {frozenAgents.length > 0 && (
        <div className="skills-storage-notice skills-frozen-agents" role="status">
          <StatusMark tone="warning" />
          <span>{t("skills.frozenAgents", { count: frozenAgents.length })}</span>
          <ul>
            {frozenAgents.map((left) => (
              <li key={left.agent.id}>
                <strong>{left.agent.displayName || left.agent.id}</strong>: {left.message}
              </li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}
