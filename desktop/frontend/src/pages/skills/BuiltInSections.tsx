// The built-in skills below the matrix: those needing attention (not in the library yet) and the
// hidden ones, in a section that opens on demand.
import { useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, ChevronRight, iconDefaults } from "../../components/icons";
import { builtInDescription, builtInMatches, normalizedQuery, type BuiltInSkill, type SkillRow } from "./skillsModel";

interface Props {
  builtIns: readonly BuiltInSkill[];
  skillsById: ReadonlyMap<string, SkillRow>;
  search: string;
  language: string;
  busy: boolean;
  hiddenToggleRef: Ref<HTMLButtonElement>;
  onIngest: (builtIn: BuiltInSkill) => void;
  onSetHidden: (builtIn: BuiltInSkill, hidden: boolean, element: HTMLElement) => void;
  onResolveConflict: (centerId: string, element: HTMLElement) => void;
}

export function BuiltInSections({ builtIns, search, language, hiddenToggleRef, ...props }: Props) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const query = normalizedQuery(search, language);
  const matching = builtIns.filter((builtIn) => builtInMatches(builtIn, query, language));
  const attention = matching.filter((builtIn) => !builtIn.hidden && !builtIn.centerId);
  const hidden = matching.filter((builtIn) => builtIn.hidden);
  return (
    <>
      {attention.length > 0 && (
        <section className="built-in-section" aria-labelledby="built-in-attention-heading">
          <h2 id="built-in-attention-heading">{t("skills.builtInNeedsAttention")}</h2>
          <ul className="built-in-list">
            {attention.map((builtIn) => (
              <BuiltInCard key={builtIn.id} builtIn={builtIn} attention language={language} {...props} />
            ))}
          </ul>
        </section>
      )}
      {hidden.length > 0 && (
        <section className="built-in-section hidden-built-ins">
          <h2>
            <button
              ref={hiddenToggleRef}
              type="button"
              className="hidden-built-in-trigger"
              aria-expanded={expanded}
              onClick={() => setExpanded((open) => !open)}
            >
              {expanded ? <ChevronDown {...iconDefaults} size={16} /> : <ChevronRight {...iconDefaults} size={16} />}
              {t("skills.hiddenBuiltIns")} <span className="hidden-built-in-count">{hidden.length}</span>
            </button>
          </h2>
          {expanded && (
            <ul className="built-in-list">
              {hidden.map((builtIn) => (
                <BuiltInCard key={builtIn.id} builtIn={builtIn} attention={false} language={language} {...props} />
              ))}
            </ul>
          )}
        </section>
      )}
    </>
  );
}

function BuiltInCard({
  builtIn,
  attention,
  language,
  skillsById,
  busy,
  onIngest,
  onSetHidden,
  onResolveConflict,
}: Omit<Props, "builtIns" | "search" | "hiddenToggleRef"> & { builtIn: BuiltInSkill; attention: boolean }) {
  const { t } = useTranslation();
  const title = (builtIn.centerId && skillsById.get(builtIn.centerId)?.name) || builtIn.name;
  const canIngest = !builtIn.hidden && !builtIn.centerId && !builtIn.conflictingCenterId && !builtIn.sourceMissing;
  const conflicting = !builtIn.hidden ? builtIn.conflictingCenterId : null;
  return (
    <li className="hidden-built-in-card" data-built-in-id={builtIn.id}>
      <div className="built-in-card-text">
        <strong>{title}</strong> <span className="built-in-badge">{t("skills.builtInBadge")}</span>
        <p>{builtInDescription(builtIn, language)}</p>
        {attention && builtIn.nameConflict && <p className="built-in-card-note">{t("skills.builtInNameConflict")}</p>}
        {attention && builtIn.sourceMissing && <p className="built-in-card-note">{t("skills.builtInSourceMissing")}</p>}
      </div>
      <div className="built-in-card-actions">
        {canIngest && (
          <button type="button" className="button primary" disabled={busy} onClick={() => onIngest(builtIn)}>
            {t("skills.builtInIngest")}
          </button>
        )}
        {conflicting && (
          <button
            type="button"
            className="button secondary"
            onClick={(event) => onResolveConflict(conflicting, event.currentTarget)}
          >
            {t("skills.builtInResolveConflict")}
          </button>
        )}
        <button
          type="button"
          className={builtIn.hidden ? "button secondary built-in-restore" : "button text built-in-hide"}
          disabled={busy}
          onClick={(event) => onSetHidden(builtIn, !builtIn.hidden, event.currentTarget)}
        >
          {t(builtIn.hidden ? "skills.builtInRestore" : "skills.builtInHide")}
        </button>
      </div>
    </li>
  );
}
