// The bar over a tab's selected candidates: add them as skills, ignore them, translate their
// descriptions, or clear the selection.
import { useTranslation } from "react-i18next";
import type { DisplayItem } from "./displayList";
import { TranslationBatchControls } from "./TranslationBatchControls";

interface Props {
  selectedItems: DisplayItem[];
  /** Some selected candidate's provider is unavailable, so it cannot be added now. */
  needsUnavailable: boolean;
  busy: boolean;
  onClear: () => void;
  onDecide: (decision: "managed" | "ignored") => void;
}

export function SelectionBar({ selectedItems, needsUnavailable, busy, onClear, onDecide }: Props) {
  const { t } = useTranslation();
  return (
    <div className="batch-actions" role="toolbar" aria-label={t("discovery.batchActions")}>
      <span className="batch-count">{t("discovery.selected", { count: selectedItems.length })}</span>
      <button type="button" className="button secondary" onClick={onClear}>
        {t("discovery.clear")}
      </button>
      {needsUnavailable && <span className="batch-unavailable">{t("discovery.batchUnavailable")}</span>}
      <TranslationBatchControls selectedItems={selectedItems} disabled={busy || needsUnavailable} />
      <span className="batch-spacer" />
      <button type="button" className="button primary" disabled={busy || needsUnavailable} onClick={() => onDecide("managed")}>
        {t("discovery.addSkills")}
      </button>
      <button type="button" className="button secondary" disabled={busy} onClick={() => onDecide("ignored")}>
        {t("discovery.ignore")}
      </button>
    </div>
  );
}
