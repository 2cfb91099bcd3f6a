// The account status block that the panel, the login dialog, the sidebar and the Cloud sync page
// share: sign-in button, pending sign-in, credential repair and the account's error.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { messages } from "../i18n/messages";
import { ContentRecoveryList } from "../backup/ContentRecoveryList";
import { blockingCredentialCodes, isSignedIn } from "./derived";
import { useMembership } from "./MembershipProvider";

interface Options {
  /** Offer the sign-in button. */
  signIn?: boolean;
  /** Show `accountError` in place of `error`. */
  accountErrorsOnly?: boolean;
  centered?: boolean;
}

export function AccountStatusBlock({ signIn = false, accountErrorsOnly = false, centered = false }: Options) {
  const { t } = useTranslation();
  const { model, state } = useMembership();
  const { view, waiting } = state;
  const error = accountErrorsOnly ? state.accountError : state.error;
  const signedIn = isSignedIn(view);
  const disabled = state.action !== undefined || waiting;
  const blocked = error !== undefined && blockingCredentialCodes.includes(error);
  const loginRequired = view?.session.state === "login_required";
  const offerSignIn = signIn && !waiting;

  const signInButton = offerSignIn && (
    <button
      type="button"
      className="button primary account-sign-in"
      disabled={disabled || blocked}
      onClick={() => void model.login()}
    >
      {t(loginRequired ? "account.relogin" : "account.login")}
    </button>
  );

  const leaveOutRetry = offerSignIn && !signedIn && view !== undefined && !blocked;
  let retry: { label: string; run: () => void } | null = null;
  if (error !== undefined && !leaveOutRetry) {
    if (error === "account_credentials_unavailable") retry = { label: "account.recoverCredentials", run: () => void model.recoverCredentials() };
    else if (signedIn) retry = { label: "membershipUi.retry", run: () => void model.recheck() };
    else retry = { label: "account.retry", run: () => void model.load() };
  }

  return (
    <div className={centered ? "account-status-block is-centered" : "account-status-block"}>
      {!centered && signInButton}
      {waiting && <SignInWaiting centered={centered} />}
      {loginRequired && error === undefined && <p role="status">{t("account.reloginHelp")}</p>}
      {error === "account_credentials_invalid" && <CredentialReset disabled={disabled} />}
      {error !== undefined && (
        <div className="account-error" role="alert">
          <p>{messages.account(error)}</p>
          {error === "snapshot_content_not_saved" && <ContentRecoveryList />}
          {retry && (
            <button type="button" className="button secondary" disabled={disabled} onClick={retry.run}>
              {t(retry.label)}
            </button>
          )}
        </div>
      )}
      {centered && signInButton}
    </div>
  );
}

function SignInWaiting({ centered }: { centered: boolean }) {
  const { t } = useTranslation();
  const { model, state, api } = useMembership();
  const login = state.view?.login;
  const prompt = login?.prompt ?? undefined;
  const browserFailed = login?.state === "waiting" && Boolean(login.browserError);
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => setMessage(null), [prompt?.authorizationUri, login?.state]);

  const reopen = () =>
    api.reopenLogin().then(
      () => setMessage(null),
      () => setMessage("account.errors.account_browser_unavailable"),
    );
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(prompt?.authorizationUri ?? "");
      setMessage("account.linkCopied");
    } catch {
      setMessage("account.copyFailed");
    }
  };

  const statusText = state.cancelling ? "account.cancelling" : centered ? "loginDialog.waiting" : "account.waitingHelp";
  return (
    <div className="sign-in-waiting">
      <p role="status" className="sign-in-waiting-status">
        {centered && !state.cancelling && !browserFailed && <span className="login-spinner" aria-hidden="true" />}
        {t(statusText)}
      </p>
      {browserFailed && <p role="alert">{t("account.errors.account_browser_unavailable")}</p>}
      {prompt && !state.cancelling && (
        <div className={centered ? "login-dialog-actions" : "sign-in-waiting-actions"}>
          <button type="button" className="button secondary" onClick={() => void reopen()}>
            {t("account.reopenBrowser")}
          </button>
          <button type="button" className="button secondary" onClick={() => void copy()}>
            {t("account.copyLink")}
          </button>
        </div>
      )}
      <button
        type="button"
        className={centered ? "button login-dialog-cancel" : "button secondary"}
        disabled={state.cancelling}
        onClick={model.cancel}
      >
        {t("account.cancel")}
      </button>
      {message && <p role="status">{t(message)}</p>}
    </div>
  );
}

function CredentialReset({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation();
  const { model } = useMembership();
  const [open, setOpen] = useState(false);
  return (
    <div className="credential-reset">
      <button type="button" className="button secondary" disabled={disabled} onClick={() => setOpen(true)}>
        {t("account.resetCredentials")}
      </button>
      {open && (
        <div role="group" aria-label={t("account.resetCredentials")}>
          <p>{t("account.resetHelp")}</p>
          <button
            type="button"
            className="button danger"
            onClick={() => {
              setOpen(false);
              void model.resetCredentials();
            }}
          >
            {t("account.confirmReset")}
          </button>
          <button type="button" className="button secondary" onClick={() => setOpen(false)}>
            {t("account.keepCredentials")}
          </button>
        </div>
      )}
    </div>
  );
}
