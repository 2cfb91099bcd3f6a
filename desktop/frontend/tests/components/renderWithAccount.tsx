// Renders a view inside the account model, with the fake bridge answering the account commands.
import { render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import type { ReactNode } from "react";
import { texts } from "../../src/i18n/store";
import { MembershipProvider } from "../../src/account/MembershipProvider";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { fixedNow, signedOut } from "./accountFixtures";

export function renderWithAccount(ui: ReactNode, scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, {
    account_view: { result: signedOut() },
    account_sync_status: { result: null },
    recheck_account: { result: null },
    ...scenario,
  });
  render(
    <I18nextProvider i18n={texts}>
      <MembershipProvider options={{ clock: () => fixedNow }}>{ui}</MembershipProvider>
    </I18nextProvider>,
  );
  return fake;
}
