// The account panel of a signed-in user: who, which membership, its benefits and notices, the
// website and sign-out buttons, and the account's errors.
import { useTranslation } from "react-i18next";
import { ExternalLink, LogOut, iconDefaults } from "../components";
import { currentLanguage } from "../i18n/store";
import { AccountStatusBlock } from "./AccountStatusBlock";
import { displayNameOf, membershipLabelKey, membershipOf, membershipPending, membershipStatus, profileOf } from "./derived";
import { LifecycleNotice, MembershipBenefits } from "./MembershipDetails";
import { useMembership } from "./MembershipProvider";

export function AccountPanelContent() {
  const { t } = useTranslation();
  const { model, state } = useMembership();
  const { view, now, verificationError, accountError, notice, checking } = state;
  const language = currentLanguage();
  const profile = profileOf(view);
  const membership = membershipOf(view);
  const status = membershipStatus(view, now);
  const running = state.action !== undefined;
  const disabled = running || state.waiting;
  const date = (millis?: number) => (typeof millis === "number" ? new Date(millis).toLocaleDateString(language) : "");
  const dateTime = (millis?: number) => (typeof millis === "number" ? new Date(millis).toLocaleString(language) : "");
  const pending = membershipPending(view, now, verificationError, checking);
  const websiteLabel = status === "expired" ? "membershipUi.renew" : status === "unpaid" ? "membershipUi.subscribe" : "account.website";

  return (
    <div className="account-panel-content">
      <header className="account-panel-header">
        <strong>{displayNameOf(view) ?? t("membershipUi.account")}</strong>
        {profile?.email && <span className="account-email">{profile.email}</span>}
      </header>
      <p className="membership-heading">
        {t(membershipLabelKey(view, now, verificationError, checking))}
        {status === "active" && !verificationError && <span className="membership-active"> {t("membershipUi.active")}</span>}
      </p>
      {membership && (
        <div className="membership-dates">
          <p>{t("membershipUi.expires", { date: date(membership.expiresAtUnixMillis) })}</p>
          <p>{t("membershipUi.verified", { date: dateTime(membership.verifiedAtUnixMillis) })}</p>
          <LifecycleNotice membership={membership} language={language} />
        </div>
      )}
      {pending && (
        <p className="membership-checking" role="status">
          {t("membershipUi.checking")}
        </p>
      )}
      {!pending && (verificationError || profile?.membershipError) && (
        <div className="membership-unavailable">
          <p role="status">{t("account.membershipUnavailable")}</p>
          {!accountError && (
            <button type="button" className="button secondary" disabled={running} onClick={() => void model.recheck()}>
              {t("membershipUi.retry")}
            </button>
          )}
        </div>
      )}
      {!verificationError && status !== "unknown" && (
        <MembershipBenefits membership={membership} form={status === "active" ? "plan" : "offer"} />
      )}
      {status !== "active" && <p className="membership-local">{t("membershipUi.local")}</p>}
      {notice && notice !== "verified" && <p role="status">{t(`account.notices.${notice}`)}</p>}
      <button
        type="button"
        className={status === "active" ? "button secondary account-website" : "button primary account-website"}
        disabled={running}
        onClick={() => void model.website(language)}
      >
        <ExternalLink {...iconDefaults} size={16} />
        {t(websiteLabel)}
      </button>
      <p className="account-website-help">{t(status === "active" ? "membershipUi.manageHelp" : "membershipUi.paymentHelp")}</p>
      <button type="button" className="button secondary account-logout" disabled={disabled} onClick={() => void model.logout()}>
        <LogOut {...iconDefaults} size={16} />
        {t("account.logout")}
      </button>
      <AccountStatusBlock accountErrorsOnly />
    </div>
  );
}
