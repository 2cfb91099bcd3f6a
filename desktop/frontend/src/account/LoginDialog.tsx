// The login dialog: the product mark, a title that tells how far the sign-in got, and the status
// block in its centred form.
import { useTranslation } from "react-i18next";
import { ModalDialog, ProductMark } from "../components";
import { AccountStatusBlock } from "./AccountStatusBlock";
import { useMembership } from "./MembershipProvider";
import type { AccountState } from "./accountModel";

const errorTitles: Record<string, string> = {
  account_authorization_expired: "expired",
  account_authorization_denied: "denied",
  account_service_unavailable: "network",
};

/** The title key under `loginDialog`; later rules win. */
export function loginTitleKey(state: AccountState): string {
  const login = state.view?.login;
  if (login?.state === "waiting" && login.browserError) return "browser";
  if (state.accountError !== undefined) return errorTitles[state.accountError] ?? "incomplete";
  return state.waiting ? "title" : "start";
}

export function LoginDialog({ open, onClose, returnFocus }: { open: boolean; onClose: () => void; returnFocus: HTMLElement | null }) {
  const { t } = useTranslation();
  const { state } = useMembership();
  const help = t("loginDialog.help").split("\n");
  return (
    <ModalDialog open={open} onClose={onClose} returnFocus={returnFocus} labelledBy="login-dialog-title" className="login-dialog">
      <ProductMark className="login-dialog-mark" />
      <h2 id="login-dialog-title">{t(`loginDialog.${loginTitleKey(state)}`)}</h2>
      {state.waiting && state.accountError === undefined && (
        <p className="login-dialog-help">
          {help.map((line) => (
            <span key={line}>{line}</span>
          ))}
        </p>
      )}
      <div className="login-dialog-content">
        <AccountStatusBlock signIn accountErrorsOnly centered />
      </div>
      {!state.waiting && (
        <button type="button" className="button secondary login-dialog-close" onClick={onClose}>
          {t("loginDialog.close")}
        </button>
      )}
    </ModalDialog>
  );
}
