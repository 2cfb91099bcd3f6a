// What an import or sync leaves for the user on this device: the Agent entries a preview found
// blocked (each naming Agent, Skill and path) and the sources that still need a scan afterwards.
import { useTranslation } from "react-i18next";
import { agentDisplayName, inAgentOrder } from "../i18n/agents";

export interface DeviceProblem {
  agentId: string;
  objectKind?: string;
  objectKey: string;
  code: string;
  path?: string;
}

export interface RescanRequired {
  sourceId: string;
  name: string;
  locator: string;
  cause?: string;
  reason?: string;
}

export interface SourceRescan {
  scanned?: string[];
  required?: RescanRequired[];
}

const knownProblems = new Set(["target_occupied"]);
const knownCauses = new Set(["folder_missing", "scan_needed", "scan_failed"]);

export function DeviceProblemList({ problems }: { problems: readonly DeviceProblem[] | undefined }) {
  const { t } = useTranslation();
  if (!problems || problems.length === 0) return null;
  return (
    <div className="backup-device-problems" role="alert">
      <h3>{t("backup.deviceProblems.title")}</h3>
      <ul>
        {inAgentOrder(problems, (problem) => problem.agentId).map((problem) => (
          <li key={`${problem.agentId}:${problem.objectKey}`} data-code={problem.code}>
            {t(`backup.deviceProblems.${knownProblems.has(problem.code) ? problem.code : "unknown"}`, {
              agent: agentDisplayName(problem.agentId),
              name: problem.objectKey,
              code: problem.code,
            })}
            {problem.path && (
              <>
                {" "}
                <code>{problem.path}</code>
              </>
            )}
          </li>
        ))}
      </ul>
      <p>{t("backup.deviceProblems.next")}</p>
    </div>
  );
}

export function SourceRescanNotice({ rescan }: { rescan: SourceRescan | null | undefined }) {
  const { t } = useTranslation();
  const required = rescan?.required ?? [];
  const scanned = rescan?.scanned?.length ?? 0;
  if (required.length === 0 && scanned === 0) return null;
  return (
    <div className="source-rescan-notice" role="status">
      {scanned > 0 && <p>{t("backup.rescan.scanned", { count: scanned })}</p>}
      {required.length > 0 && (
        <>
          <p>{t("backup.rescan.required", { count: required.length })}</p>
          <ul>
            {required.map((source) => (
              <li key={source.sourceId} data-cause={source.cause ?? "unknown"}>
                <strong>{source.name}</strong>{" "}
                {t(`backup.rescan.causes.${knownCauses.has(source.cause ?? "") ? source.cause : "unknown"}`, {
                  reason: source.reason ?? "",
                })}{" "}
                <code>{source.locator}</code>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
