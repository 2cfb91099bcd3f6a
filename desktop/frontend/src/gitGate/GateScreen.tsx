// The gate's screen: why Orvane needs Git, how to install it, and the ways on (install, check again,
// the official page, skip).
import type { RefObject } from "react";
import { useTranslation } from "react-i18next";
import { ArrowRight, ArrowUpRight, Link, RefreshCw, iconDefaults } from "../components/icons";
import { ProductMark } from "../components";
import { messages } from "../i18n/messages";
import { InstallMethod } from "./InstallMethod";
import type { GateView } from "./model";
import type { CopyState } from "./useGateFeedback";

interface Props {
  view: GateView;
  copyState: CopyState;
  openError: string | null;
  heading: RefObject<HTMLHeadingElement | null>;
  onInstall: () => void;
  onRecheck: () => void;
  onSkip: () => void;
  onCopy: () => void;
  onOpenOfficial: () => void;
}

export function GateScreen({ view, copyState, openError, heading, onInstall, onRecheck, onSkip, onCopy, onOpenOfficial }: Props) {
  const { t } = useTranslation();
  const installing = view.busy === "install";
  const checkingAgain = view.busy === "recheck";
  const installer = view.installer;
  const offersInstall = view.offersInstall;

  const recheckButton = (primary: boolean) => (
    <button
      type="button"
      className={`button git-guide-button ${primary ? "primary" : "secondary"}`}
      disabled={!view.effective.recheck}
      onClick={onRecheck}
    >
      {!(primary && !checkingAgain) && <RefreshCw {...iconDefaults} size={16} />}
      {t(checkingAgain ? "gitPrerequisite.rechecking" : "gitPrerequisite.recheck")}
    </button>
  );

  const officialButton = (primary: boolean) => (
    <button
      type="button"
      className={primary ? "button git-guide-button primary" : "git-guide-link"}
      disabled={!view.allowed.official}
      onClick={onOpenOfficial}
    >
      {!primary && <Link {...iconDefaults} size={16} />}
      {t("gitPrerequisite.official")}
      <ArrowUpRight {...iconDefaults} size={16} />
    </button>
  );

  const installLabel =
    view.busy === "terminate"
      ? t("gitPrerequisite.terminating")
      : installing
        ? t("gitPrerequisite.installing")
        : view.installationError
          ? t("gitPrerequisite.retry")
          : view.installLabelKey
            ? t(view.installLabelKey)
            : "";

  const primaryAction = view.awaitingUser
    ? recheckButton(true)
    : offersInstall
      ? (
          <button
            type="button"
            className="button git-guide-button primary"
            disabled={!view.effective.install}
            onClick={onInstall}
          >
            {installing && <span className="git-button-spinner" aria-hidden="true" />}
            {installLabel}
          </button>
        )
      : officialButton(true);

  return (
    <main className="git-prerequisite">
      <section className="git-prerequisite-card" aria-labelledby="git-setup-title">
        <ProductMark className="git-prerequisite-mark" />
        <div className="git-prerequisite-copy">
          <h1 id="git-setup-title" ref={heading} tabIndex={-1}>
            {t("gitPrerequisite.title")}
          </h1>
          <p className="git-prerequisite-description">{t("gitPrerequisite.description")}</p>
          <p className="git-prerequisite-description">{t("gitPrerequisite.choice")}</p>
        </div>
        <InstallMethod view={view} copyState={copyState} onCopy={onCopy} />
        <div className="git-prerequisite-actions">
          {primaryAction}
          {!view.awaitingUser && recheckButton(false)}
        </div>
        {installer && offersInstall && <div className="git-prerequisite-links">{officialButton(false)}</div>}
        {openError && (
          <p className="git-prerequisite-error" role="alert">
            {messages.gitGate(openError)}
          </p>
        )}
        <div className="git-prerequisite-skip">
          <button
            type="button"
            className="git-guide-link git-guide-skip"
            disabled={!view.effective.skip}
            onClick={onSkip}
            title={installing ? t("gitPrerequisite.skipDisabled") : undefined}
            aria-describedby={installing ? "git-install-progress" : undefined}
          >
            {t("gitPrerequisite.skip")}
            <ArrowRight {...iconDefaults} size={16} />
          </button>
        </div>
        <p className="git-prerequisite-footnote">{t("gitPrerequisite.skipFootnote")}</p>
      </section>
    </main>
  );
}
