// How one member Skill reads in the detail view and in the editor.
import { useTranslation } from "react-i18next";
import { StatusMark } from "../../components";
import type { SubagentMemberView } from "./model";

export function MemberText({ member, marker }: { member: SubagentMemberView; marker?: string }) {
  const { t } = useTranslation();
  const description = (member.description ?? "").trim();
  return (
    <span className="subagent-member-text">
      <span className="subagent-member-title">
        <strong>{member.name}</strong>
        {marker && <span className="subagent-change">{marker}</span>}
      </span>
      <span className="subagent-member-description">{description === "" ? t("subagents.noDescription") : member.description}</span>
      {member.reasonCode && (
        <span className="subagent-member-unavailable" role="status">
          <StatusMark tone="warning" />
          {t("subagents.unavailable")}
        </span>
      )}
    </span>
  );
}
