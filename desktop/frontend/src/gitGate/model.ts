// What the Git gate derives from the back end's gate snapshot and its own request state.
import type { GitInstaller, GitStartupSnapshot, StartupAllowedActions } from "../bridge/records.generated";

export type { GitStartupSnapshot } from "../bridge/records.generated";

export interface GateInputs {
  snapshot: GitStartupSnapshot | null;
  requestError: string | null;
  /** The running action's start revision, when one runs. */
  runningSince: number | null;
}

export type BusyAction = "install" | "terminate" | "recheck" | null;

export const actionsBeforeSnapshot: StartupAllowedActions = {
  install: false,
  recheck: true,
  skip: false,
  copy: false,
  official: true,
  openGuide: true,
};

const installationErrors = new Set([
  "install_failed",
  "install_incomplete",
  "install_timed_out",
  "install_interrupted",
  "install_termination_unconfirmed",
]);

/** Install button labels by installer id; other installers (the distribution's package) get none. */
export const installLabelKeys: Record<string, string> = {
  homebrew: "gitPrerequisite.installActions.homebrew",
  "xcode-command-line-tools": "gitPrerequisite.installActions.xcodeCommandLineTools",
  winget: "gitPrerequisite.installActions.winget",
};

export function deriveGate({ snapshot, requestError, runningSince }: GateInputs) {
  const allowed = snapshot?.allowedActions ?? actionsBeforeSnapshot;
  const operation = snapshot?.operation;
  const busy: BusyAction =
    operation === "installing" ? "install" : operation === "terminating" ? "terminate" : operation === "checking" ? "recheck" : null;
  const pending = runningSince !== null && (snapshot?.revision ?? -1) <= runningSince;
  const blocked = pending || busy !== null;
  const effective: StartupAllowedActions = {
    ...allowed,
    install: allowed.install && !blocked,
    recheck: allowed.recheck && !blocked,
    skip: allowed.skip && !blocked,
  };
  const checking = requestError === null && (snapshot === null || snapshot.git.state === "unknown");
  const shownError = snapshot?.error?.code ?? requestError;
  const installer = snapshot?.recommendation?.installer ?? null;
  const installLabelKey = installer ? installLabelKeys[installer.id] : undefined;
  return {
    allowed,
    effective,
    busy,
    pending,
    checking,
    awaitingUser: operation === "awaiting_system",
    shownError: shownError ?? null,
    installationError: shownError != null && installationErrors.has(shownError),
    installer,
    /** An install button exists only for an installer with a label that the session lets run (or runs). */
    offersInstall:
      installer !== null && installLabelKey !== undefined && (allowed.install || busy === "install" || busy === "terminate"),
    installLabelKey,
  };
}

export type GateView = ReturnType<typeof deriveGate>;

/** The heading's name of an installer; Apple's tools go by their short name. */
export const installerName = (installer: GitInstaller) =>
  installer.id === "xcode-command-line-tools" ? "Command Line Tools" : installer.name;
