import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { SidebarAccount } from "../../src/account/SidebarAccount";
import { loginTitleKey } from "../../src/account/LoginDialog";
import type { AccountState } from "../../src/account/accountModel";
import { installFakeBridge } from "../harness/fakeBridge";
import { activeMembership, day, failure, fixedNow, plan, signedIn, signedOut, waitingLogin } from "./accountFixtures";
import { renderWithAccount } from "./renderWithAccount";

const sent = (fake: ReturnType<typeof installFakeBridge>, command: string) =>
  fake.calls.filter((call) => call.command === command);

const trigger = () => document.querySelector<HTMLButtonElement>(".account-trigger")!;

describe("sidebar account", () => {
  it("opens the panel with exactly one recheck, and closes it on a second click without another", async () => {
    const fake = renderWithAccount(<SidebarAccount />, { account_view: { result: signedIn() } });
    await waitFor(() => expect(trigger().textContent).toContain("Ada"));
    await waitFor(() => expect(sent(fake, "recheck_account")).toHaveLength(1)); // the periodic verification
    fireEvent.click(trigger());
    const panel = await screen.findByRole("dialog", { name: "Account" });
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    expect(within(panel).getByText("ada@example.com")).toBeTruthy();
    await waitFor(() => expect(sent(fake, "recheck_account")).toHaveLength(2));
    fireEvent.click(trigger());
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Account" })).toBeNull());
    expect(sent(fake, "recheck_account")).toHaveLength(2);
  });

  it("says the membership is being checked while its check runs, and not verified only once the check failed", async () => {
    const unchecked = signedIn({ membership: null, membershipError: "account_unavailable" });
    const fake = renderWithAccount(<SidebarAccount />, { account_view: { result: unchecked }, recheck_account: { held: true } });
    await waitFor(() => expect(trigger().textContent).toBe("AdaChecking membership…"));
    fireEvent.click(trigger());
    const panel = await screen.findByRole("dialog", { name: "Account" });
    expect(within(panel).getByRole("status").textContent).toBe("Checking membership…");
    expect(within(panel).queryByText(/could not be verified/)).toBeNull();
    expect(within(panel).queryByRole("button", { name: "Reload account state" })).toBeNull();

    fake.release("recheck_account", { error: failure("identity_unavailable") });
    await within(panel).findByText("Membership could not be verified. Your account is still signed in. Retry verification.");
    expect(within(panel).queryByText("Checking membership…")).toBeNull();
    expect(trigger().textContent).toBe("AdaMembership needs verification");
  });

  it("opens the login dialog with the reset block and no sign-in while the credentials are damaged", async () => {
    const fake = renderWithAccount(<SidebarAccount />, { account_view: { error: failure("account_credentials_invalid") } });
    await waitFor(() => expect(trigger().textContent).toBe("Account status unavailable"));
    fireEvent.click(trigger());
    const dialog = await screen.findByRole("dialog", { name: "Sign-in is incomplete" });
    expect(within(dialog).getByText("Saved sign-in credentials are damaged. Reset this product’s credentials and sign in again.")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Reset damaged sign-in credentials" }));
    expect(within(dialog).getByRole("group", { name: "Reset damaged sign-in credentials" })).toBeTruthy();
    expect(sent(fake, "login_account")).toHaveLength(0);
  });

  it("starts a sign-in from the trigger, shows the pending sign-in, copies its link and closes on cancel", async () => {
    const fake = renderWithAccount(<SidebarAccount />, {
      login_account: { pending: true },
      cancel_account_login: { result: true },
    });
    await waitFor(() => expect(trigger().textContent).toBe("Sign in"));
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: async (text: string) => void copied.push(text) },
      configurable: true,
    });
    fireEvent.click(trigger());
    await waitFor(() => expect(sent(fake, "login_account")).toHaveLength(1));
    expect(sent(fake, "login_account")[0]!.args).toEqual({ deviceName: null, language: "en" });
    fake.setAnswer("account_view", { result: waitingLogin() });
    fake.emit("account://invalidated", "account_view");
    const dialog = await screen.findByRole("dialog", { name: "Complete sign-in in your browser" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Copy sign-in link" }));
    await within(dialog).findByText("Sign-in link copied.");
    expect(copied).toEqual(["https://accounts.example/device?code=AB12"]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel sign-in" }));
    await waitFor(() => expect(sent(fake, "cancel_account_login")).toHaveLength(1));
  });

  it("shows an expired membership with the offer, the local line and a primary renew button", async () => {
    const expired = signedIn({ membership: activeMembership({ expiresAtUnixMillis: fixedNow - day }) });
    renderWithAccount(<SidebarAccount />, { account_view: { result: expired } });
    await waitFor(() => expect(trigger().textContent).toContain("Membership expired"));
    fireEvent.click(trigger());
    const panel = await screen.findByRole("dialog", { name: "Account" });
    const benefits = within(panel).getByRole("region", { name: "Take your skills and settings to your next device" });
    expect(within(benefits).getByText("Basic: 3 devices · 50 MB · up to 6 months of versions")).toBeTruthy();
    expect(within(panel).getByText("Local features remain available.")).toBeTruthy();
    expect(within(panel).getByRole("button", { name: "Renew membership" }).className).toContain("primary");
  });

  it.each([
    [52_428_800, "52 MB cloud storage"],
    [999_999, "0 MB cloud storage"],
  ])("shows a capacity of %i bytes as %s", async (capacityBytes, text) => {
    const view = signedIn({ membership: activeMembership({ plan: { ...plan, capacityBytes } }) });
    renderWithAccount(<SidebarAccount />, { account_view: { result: view } });
    await waitFor(() => expect(trigger().textContent).toContain("Basic membership"));
    fireEvent.click(trigger());
    const panel = await screen.findByRole("dialog", { name: "Account" });
    expect(within(panel).getByText(text)).toBeTruthy();
  });
});

describe("login dialog title", () => {
  const base: AccountState = { accessRevision: 1, syncActivity: null, waiting: false, cancelling: false, now: fixedNow };
  it.each<[string, Partial<AccountState>, string]>([
    ["not waiting", { view: signedOut() }, "start"],
    ["waiting", { view: waitingLogin(), waiting: true }, "title"],
    ["expired authorization", { waiting: true, accountError: "account_authorization_expired" }, "expired"],
    ["denied", { accountError: "account_authorization_denied" }, "denied"],
    ["no service", { accountError: "account_service_unavailable" }, "network"],
    ["another code", { accountError: "account_invalid_response" }, "incomplete"],
    [
      "a browser error over an account error",
      { view: waitingLogin({ browserError: "browser_unavailable" }), waiting: true, accountError: "account_service_unavailable" },
      "browser",
    ],
  ])("%s", (_name, state, key) => {
    expect(loginTitleKey({ ...base, ...state })).toBe(key);
  });
});
