// The skill's local versions, each restorable after an inline confirmation.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ContributionButton } from "../../shell/contributions";
import { localTime, settleFocus, type BusyKind, type DetailRun, type SkillDetail } from "./detailModel";

interface Props {
  detail: SkillDetail;
  busy: BusyKind | null;
  run: DetailRun;
  restore: (versionId: string) => Promise<unknown>;
}

export function DetailVersions({ detail, busy, run, restore }: Props) {
  const { t, i18n } = useTranslation();
  const section = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [error, setError] = useState<{ versionId: string; message: string } | null>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (confirming !== null) cancelButton.current?.focus({ preventScroll: true });
  }, [confirming]);
  const history = detail.versions;
  const versions = history.state === "available" ? history.versions : [];

  const restoreButton = (versionId: string) =>
    [...(section.current?.querySelectorAll<HTMLElement>("[data-version-id]") ?? [])]
      .find((element) => element.dataset.versionId === versionId)
      ?.querySelector<HTMLElement>(".version-restore") ?? null;

  const confirm = async (versionId: string) => {
    setConfirming(null);
    setError(null);
    await run(`restore:${versionId}`, () => restore(versionId), (message) => setError({ versionId, message }));
    settleFocus(section.current, null, () => restoreButton(versionId) ?? heading.current);
  };

  const errorListed = error !== null && versions.some((version) => version.id === error.versionId);

  return (
    <section ref={section} className="skill-detail-section" aria-labelledby="skill-versions-heading">
      <h2 ref={heading} id="skill-versions-heading" tabIndex={-1}>
        {t("skills.versions")}
      </h2>
      {error && !errorListed && (
        <p className="skill-cell-error" role="alert">
          {error.message}
        </p>
      )}
      {history.state === "unavailable" ? (
        <>
          <p>{t("skills.versionsUnavailable")}</p>
          <ContributionButton contributionId="git-install">{t("gitPrerequisite.installGit")}</ContributionButton>
        </>
      ) : versions.length === 0 ? (
        <p>{t("skills.noVersions")}</p>
      ) : (
        <ul className="skill-version-list">
          {versions.map((version) => (
            <li key={version.id} className="skill-version" data-version-id={version.id}>
              <span>{t(`skills.versionReasons.${version.reason}`)}</span>
              <span>{localTime(version.createdAt, i18n.language)}</span>
              {version.current ? (
                <span className="skill-version-current">{t("skills.currentVersion")}</span>
              ) : confirming === version.id ? (
                <div className="skill-inline-confirmation" role="alert">
                  <p>{t("skills.restoreConfirmMessage")}</p>
                  <button
                    type="button"
                    className="button secondary"
                    ref={cancelButton}
                    onClick={() => {
                      setConfirming(null);
                      settleFocus(section.current, null, () => restoreButton(version.id) ?? heading.current);
                    }}
                  >
                    {t("skills.cancel")}
                  </button>
                  <button type="button" className="button danger" disabled={busy !== null} onClick={() => void confirm(version.id)}>
                    {t("skills.confirmRestore")}
                  </button>
                </div>
              ) : (
                <button
                  type="button"
                  className="button secondary version-restore"
                  aria-label={t("skills.restoreVersionName", { id: version.id })}
                  disabled={busy !== null}
                  onClick={() => setConfirming(version.id)}
                >
                  {t("skills.restore")}
                </button>
              )}
              {error?.versionId === version.id && (
                <p className="skill-cell-error" role="alert">
                  {error.message}
                </p>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
