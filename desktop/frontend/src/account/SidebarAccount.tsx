// The account trigger at the foot of the sidebar: it opens the account panel for a signed-in user
// and the login dialog otherwise, and announces the outcome of account actions.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AnchoredDialog, ChevronUp, CircleUser, iconDefaults } from "../components";
import { AccountPanelContent } from "./AccountPanel";
import { AccountStatusBlock } from "./AccountStatusBlock";
import { blockingCredentialCodes, displayNameOf, isSignedIn, membershipLabelKey } from "./derived";
import { LoginDialog } from "./LoginDialog";
import { useMembership } from "./MembershipProvider";
import "./account.css";

export function SidebarAccount() {
  const { t } = useTranslation();
  const { model, state } = useMembership();
  const { view, waiting, accountError, notice, action } = state;
  const signedIn = isSignedIn(view);
  const [panelOpen, setPanelOpen] = useState(false);
  const [loginOpen, setLoginOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    const close = () => {
      setPanelOpen(false);
      setLoginOpen(false);
    };
    window.addEventListener("hashchange", close);
    return () => window.removeEventListener("hashchange", close);
  }, []);

  useEffect(() => {
    if (signedIn || notice === "cancelled") setLoginOpen(false);
    else if (action === "login") setLoginOpen(true);
    if (!signedIn) setPanelOpen(false);
  }, [action, notice, signedIn]);

  const onClick = () => {
    if (signedIn) {
      if (!panelOpen) void model.recheck();
      setPanelOpen(!panelOpen);
      return;
    }
    setLoginOpen(true);
    if (view !== undefined && !waiting && !(accountError && blockingCredentialCodes.includes(accountError))) {
      void model.login();
    }
  };

  let label: string;
  if (view === undefined && accountError === undefined) label = t("account.states.loading");
  else if (signedIn) label = displayNameOf(view) ?? t("membershipUi.account");
  else if (waiting) label = t("account.states.waiting");
  else if (view?.session.state === "login_required") label = t("account.relogin");
  else if (view !== undefined) label = t("account.login");
  else label = t("account.states.unavailable");

  const button = (
    <button
      ref={trigger}
      type="button"
      className="account-trigger"
      disabled={view === undefined && accountError === undefined}
      onClick={onClick}
    >
      <CircleUser {...iconDefaults} size={18} />
      <span className={signedIn ? "account-trigger-label" : "account-trigger-label is-state"}>
        <span className="account-trigger-name">{label}</span>
        {signedIn && <small>{t(membershipLabelKey(view, state.now, state.verificationError, state.checking))}</small>}
      </span>
      {panelOpen && signedIn && <ChevronUp {...iconDefaults} size={16} className="account-trigger-chevron" />}
    </button>
  );

  return (
    <div className="sidebar-account">
      <AnchoredDialog
        open={panelOpen && signedIn}
        onOpenChange={(open) => {
          if (!open) setPanelOpen(false);
        }}
        trigger={button}
        id="account-panel"
        label={t("membershipUi.account")}
        className="account-panel"
        expanded={(panelOpen && signedIn) || (loginOpen && !signedIn)}
      >
        <AccountPanelContent />
      </AnchoredDialog>
      {!panelOpen && (
        <p className="visually-hidden" role="status">
          {notice ? t(`account.notices.${notice}`) : ""}
        </p>
      )}
      {!panelOpen && signedIn && accountError && <AccountStatusBlock accountErrorsOnly />}
      <LoginDialog open={loginOpen && !signedIn} onClose={() => setLoginOpen(false)} returnFocus={trigger.current} />
    </div>
  );
}
