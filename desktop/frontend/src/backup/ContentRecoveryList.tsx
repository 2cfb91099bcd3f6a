// Lists library skills whose content is not saved, so that a backup or sync refused for them can
// be retried after saving each one.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { skillsApi } from "../bridge/api";

interface Entry {
  id: string;
  name: string;
  contentHealth: string;
}

type RecoveryApi = Pick<typeof skillsApi, "getSnapshot" | "detail" | "saveLocalContent">;

export function ContentRecoveryList({ api = skillsApi }: { api?: RecoveryApi }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<Entry[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [saving, setSaving] = useState<string | null>(null);
  const generation = useRef(0);

  const inspect = useCallback(async () => {
    const mine = ++generation.current;
    setFailed(false);
    setEntries(null);
    try {
      const ids = (await api.getSnapshot()).skills.map((skill) => skill.id);
      const details = await Promise.all(ids.map((id) => api.detail(id)));
      if (mine !== generation.current) return;
      setEntries(
        details
          .filter((detail) => detail.contentHealth !== "ready")
          .map((detail) => ({ id: detail.id, name: detail.name, contentHealth: detail.contentHealth })),
      );
    } catch {
      if (mine === generation.current) setFailed(true);
    }
  }, [api]);

  useEffect(() => {
    void inspect();
    return () => {
      generation.current += 1;
    };
  }, [inspect]);

  const save = async (id: string) => {
    setSaving(id);
    try {
      await api.saveLocalContent(id);
      await inspect();
    } catch {
      setFailed(true);
    } finally {
      setSaving(null);
    }
  };

  return (
    <div className="backup-content-recovery">
      <p>{t("backup.unsavedHelp")}</p>
      {entries === null && !failed && <p role="status">{t("backup.inspectingContent")}</p>}
      {entries !== null && entries.length === 0 && <p role="status">{t("backup.contentReady")}</p>}
      {entries !== null && entries.length > 0 && (
        <ul>
          {entries.map((entry) => (
            <li key={entry.id}>
              <a href={`#skills?view=${encodeURIComponent(entry.id)}`}>{entry.name}</a>{" "}
              {entry.contentHealth === "modified" ? (
                <button
                  type="button"
                  className="button secondary compact"
                  disabled={saving !== null}
                  onClick={() => void save(entry.id)}
                >
                  {saving === entry.id ? t("backup.savingContent") : t("backup.saveContent")}
                </button>
              ) : (
                <span>{t("backup.errors.snapshot_content_unavailable")}</span>
              )}
            </li>
          ))}
        </ul>
      )}
      {failed && (
        <div role="alert">
          {t("backup.contentRecoveryFailed")}{" "}
          <button type="button" className="button secondary compact" onClick={() => void inspect()}>
            {t("backup.retry")}
          </button>
        </div>
      )}
    </div>
  );
}
