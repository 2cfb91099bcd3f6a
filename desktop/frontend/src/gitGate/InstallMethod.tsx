// What the gate says about installing Git: the detected installer and its command (with a copy
// button), then the install's progress, the last failure, or that the installer waits for the user.
import { useTranslation } from "react-i18next";
import { Check, CircleAlert, Clipboard, Info, iconDefaults } from "../components/icons";
import { StatusMark } from "../components";
import { messages } from "../i18n/messages";
import { installerName, type GateView } from "./model";
import type { CopyState } from "./useGateFeedback";

interface Props {
  view: GateView;
  copyState: CopyState;
  onCopy: () => void;
}

export function InstallMethod({ view, copyState, onCopy }: Props) {
  const { t } = useTranslation();
  const installer = view.installer;
  const installing = view.busy === "install";
  return (
    <div className="git-install-method">
      {installer && (
        <>
          <h2>{t("gitPrerequisite.methodTitle", { name: installerName(installer) })}</h2>
          <p className="git-helper-detected">
            <StatusMark tone="info" />
            {installer.id === "xcode-command-line-tools"
              ? t("gitPrerequisite.systemAvailable")
              : t("gitPrerequisite.helperDetected", { name: installer.name })}
          </p>
          <div className="git-command-row">
            <code>{installer.command}</code>
            <button
              type="button"
              className="git-copy-command"
              aria-label={t("gitPrerequisite.copy")}
              disabled={!view.allowed.copy}
              onClick={onCopy}
            >
              {copyState === "copied" ? (
                <Check {...iconDefaults} size={16} />
              ) : (
                <Clipboard {...iconDefaults} size={16} />
              )}
            </button>
            {copyState === "copied" && (
              <span className="git-copy-feedback" role="status">
                {t("gitPrerequisite.copied")}
              </span>
            )}
            {copyState === "failed" && (
              <span className="git-copy-feedback is-error" role="alert">
                {t("gitPrerequisite.copyFailed")}
              </span>
            )}
          </div>
        </>
      )}
      {installing ? (
        <p id="git-install-progress" className="git-install-progress" role="status">
          {t("gitPrerequisite.autoRecheck")}
          <span className="visually-hidden">{t("gitPrerequisite.skipDisabled")}</span>
        </p>
      ) : view.shownError ? (
        <div className="git-guide-feedback is-error" role="alert">
          <CircleAlert {...iconDefaults} size={18} />
          <div>
            {/* A check that found no Git did complete: its message says what it found. */}
            {view.shownError !== "git_unavailable" && (
              <strong>
                {t(view.installationError ? "gitPrerequisite.incompleteTitle" : "gitPrerequisite.checkFailedTitle")}
              </strong>
            )}
            <p>{messages.gitGate(view.shownError)}</p>
          </div>
        </div>
      ) : view.awaitingUser ? (
        <div className="git-guide-feedback" role="status">
          <Info {...iconDefaults} size={18} />
          <div>
            <strong>{t("gitPrerequisite.awaitingTitle")}</strong>
            <p>{t("gitPrerequisite.awaitingUser")}</p>
          </div>
        </div>
      ) : null}
    </div>
  );
}
