// How one member Skill reads in the detail view and in the editor. The texts come from the list,
// once for all its rows.
import { memo } from "react";
import { StatusMark } from "../../components";
import type { SubagentMemberView } from "./model";

export interface MemberTexts {
  noDescription: string;
  unavailable: string;
}

export const memberTexts = (t: (key: string) => string): MemberTexts => ({
  noDescription: t("subagents.noDescription"),
  unavailable: t("subagents.unavailable"),
});

export const MemberText = memo(function MemberText({ member, texts, marker }: { member: SubagentMemberView; texts: MemberTexts; marker?: string }) {
  const description = (member.description ?? "").trim();
  return (
    <span className="subagent-member-text">
      <span className="subagent-member-title">
        <strong>{member.name}</strong>
        {marker && <span className="subagent-change">{marker}</span>}
      </span>
      <span className="subagent-member-description">{description === "" ? texts.noDescription : member.description}</span>
      {member.reasonCode && (
        <span className="subagent-member-unavailable" role="status">
          <StatusMark tone="warning" />
          {texts.unavailable}
        </span>
      )}
    </span>
  );
});
