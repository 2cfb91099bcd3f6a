// Choosing a subagent's member Skills: a searchable list of the library's skills (drawn as rows come
// into view), shift-click ranges, and tools over the current results.
import { memo, useCallback, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Search, iconDefaults, useElementRows, type RowMeasure } from "../../components";
import {
  invertCurrentResults,
  selectCurrentResults,
  selectionTools,
  toggleMember,
  visibleMembers,
  type Validation,
} from "./editorModel";
import { MemberText, memberTexts, type MemberTexts } from "./MemberText";
import type { SubagentMemberView } from "./model";

interface Props {
  validation: Validation;
  memberNames: string[];
  setMembers: (memberNames: string[]) => void;
  busy: boolean;
  /** An existing subagent marks the members added since it was saved. */
  editing: boolean;
}

export function MemberPicker({ validation, memberNames, setMembers, busy, editing }: Props) {
  const { t, i18n } = useTranslation();
  const [memberSearch, setMemberSearch] = useState("");
  const [selectedOnly, setSelectedOnly] = useState(false);
  const [anchor, setAnchor] = useState<string | undefined>(undefined);
  const visible = visibleMembers(validation.all, memberSearch, selectedOnly, validation.selected, i18n.language);
  const tools = selectionTools(memberNames, visible);
  // One handler for every row, so that rows whose state did not change are not drawn again.
  const toggleRef = useRef<(index: number, shift: boolean) => void>(() => undefined);
  toggleRef.current = (index, shift) => {
    const next = toggleMember(memberNames, visible, index, shift, anchor);
    setAnchor(next.anchor);
    setMembers(next.memberNames);
  };
  const onToggle = useCallback((index: number, shift: boolean) => toggleRef.current(index, shift), []);
  const rowTexts = useMemo(() => memberTexts(t), [t]);
  const addedText = t("subagents.added");
  const memberList = useRef<HTMLUListElement>(null);
  const memberRows = useElementRows(memberList, {
    count: visible.length,
    estimateSize: 42,
    gap: 8,
    getKey: (index) => visible[index].nameKey,
  });
  const onMemberKey = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      if (!busy) setMembers(selectCurrentResults(memberNames, visible));
    }
  };

  return (
    <div className="subagent-member-section">
      <div className="subagent-member-heading">
        <h3>{t("subagents.members")}</h3>
        <span>{t("subagents.selected", { count: validation.selected.size })}</span>
      </div>
      <label className="subagent-member-search">
        <Search {...iconDefaults} size={16} />
        <span className="visually-hidden">{t("subagents.searchMembers")}</span>
        <input
          type="search"
          value={memberSearch}
          placeholder={t("subagents.searchMembers")}
          onChange={(event) => {
            setMemberSearch(event.target.value);
            setAnchor(undefined);
          }}
        />
      </label>
      {validation.all.length > 0 && (
        <div className="subagent-member-selection-tools">
          <button
            type="button"
            className="button text"
            disabled={busy || !tools.canSelect}
            onClick={() => setMembers(selectCurrentResults(memberNames, visible))}
          >
            {t("subagents.selectCurrentResults")}
          </button>
          <button
            type="button"
            className="button text"
            disabled={busy || !tools.canInvert}
            onClick={() => setMembers(invertCurrentResults(memberNames, visible))}
          >
            {t("subagents.invertCurrentResults")}
          </button>
          <button
            type="button"
            className="button text"
            disabled={busy || !tools.canClear}
            onClick={() => {
              setMembers([]);
              setAnchor(undefined);
            }}
          >
            {t("subagents.clearSelection")}
          </button>
          <label className="subagent-selected-only">
            <input
              type="checkbox"
              checked={selectedOnly}
              disabled={busy}
              onChange={(event) => {
                setSelectedOnly(event.target.checked);
                setAnchor(undefined);
              }}
            />
            {t("subagents.showSelectedOnly")}
          </label>
        </div>
      )}
      {validation.all.length === 0 ? (
        <div className="subagent-no-members">
          <p className="subagent-muted">{t("subagents.noMembers")}</p>
          <a className="button primary" href="#discover">
            {t("subagents.discover")}
          </a>
        </div>
      ) : visible.length === 0 ? (
        <p className="subagent-muted">{t("subagents.noMemberResults")}</p>
      ) : (
        <ul ref={memberList} className="subagent-members is-selectable" onKeyDown={onMemberKey} onFocus={memberRows.onFocus}>
          {memberRows.map((index, measure) => {
            const member = visible[index];
            const checked = validation.selected.has(member.nameKey);
            return (
              <MemberRow
                key={member.nameKey}
                member={member}
                measure={measure}
                index={index}
                checked={checked}
                disabled={busy || (Boolean(member.reasonCode) && !checked)}
                marker={editing && checked && !validation.original.has(member.nameKey) ? addedText : undefined}
                texts={rowTexts}
                onToggle={onToggle}
              />
            );
          }, "li")}
        </ul>
      )}
    </div>
  );
}

const MemberRow = memo(function MemberRow({
  member,
  measure,
  index,
  checked,
  disabled,
  marker,
  texts,
  onToggle,
}: {
  member: SubagentMemberView;
  measure: RowMeasure;
  index: number;
  checked: boolean;
  disabled: boolean;
  marker: string | undefined;
  texts: MemberTexts;
  onToggle: (index: number, shift: boolean) => void;
}) {
  return (
    <li {...measure}>
      <label>
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(event) => onToggle(index, (event.nativeEvent as MouseEvent).shiftKey === true)}
        />
        <MemberText member={member} texts={texts} marker={marker} />
      </label>
    </li>
  );
});
