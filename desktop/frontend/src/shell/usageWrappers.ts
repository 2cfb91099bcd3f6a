// The page interfaces the shell hands out, wrapped so that successful actions report usage events
// through the analytics client (which drops them unless the user granted consent).
import type { AnalyticsClient, Consent } from "../analytics";
import { discoveryApi, settingsApi, skillsApi, subagentsApi, type DecisionChange } from "../bridge/api";
import { failureCodes } from "../bridge/failure";
import type { SkillsSnapshot } from "../bridge/records.generated";

type Record_ = Record<string, unknown>;
const asRecord = (value: unknown): Record_ => (typeof value === "object" && value !== null ? (value as Record_) : {});
const hasAffected = (result: unknown) => {
  const affected = asRecord(result).affected;
  return Array.isArray(affected) && affected.length > 0;
};

export function operationKey(operationId: string, action: string): string {
  return `operation:${operationId}:${action}`;
}

/** Whether some skill is applied to some agent in a skills snapshot. */
export function showsActivation(snapshot: SkillsSnapshot): boolean {
  return snapshot.skills.some((skill) =>
    skill.applications.some(({ application }) => application.state === "enabled" && application.relationExists),
  );
}

export function createUsageWrappers(
  analytics: AnalyticsClient,
  apis = { discovery: discoveryApi, skills: skillsApi, subagents: subagentsApi, settings: settingsApi },
) {
  const recordOperation = (operationId: unknown, action: string) => {
    if (typeof operationId !== "string") return;
    analytics.recordOnce(operationKey(operationId, action), { name: "core_action", params: { action_type: action } });
  };
  const skillManaged = () => {
    analytics.record({ name: "skill_managed" });
    analytics.record({ name: "core_action", params: { action_type: "skill_managed" } });
  };

  // One check at a time; calls during a check make exactly one more check after it.
  let checking: Promise<void> | null = null;
  let again = false;
  const activationCheck = (): void => {
    if (checking) {
      again = true;
      return;
    }
    checking = (async () => {
      do {
        again = false;
        try {
          if (showsActivation(await apis.skills.getSnapshot())) {
            analytics.recordOnce("milestone:activation", { name: "activation_completed" });
          }
        } catch {
          // a failed check is ignored
        }
      } while (again);
      checking = null;
    })();
  };

  const discovery = {
    ...apis.discovery,
    async setDecisions(changes: DecisionChange[], confirmation?: unknown) {
      const managed = new Set(changes.filter((change) => change.decision === "managed").map((change) => change.itemId));
      const report = (ids: readonly string[]) => {
        for (const id of ids) if (managed.has(id)) skillManaged();
      };
      try {
        const result = await apis.discovery.setDecisions(changes, confirmation);
        if (Array.isArray(result)) report(result.filter((id): id is string => typeof id === "string"));
        return result;
      } catch (failure) {
        report(failureCodes.decisions(failure).completed ?? []);
        throw failure;
      }
    },
    async resolveConflict(itemId: string, resolution: string, newName?: string | null) {
      const result = await apis.discovery.resolveConflict(itemId, resolution, newName);
      skillManaged();
      return result;
    },
  };

  const applicationCommands = new Map<string, unknown>();
  const afterApplication = (result: unknown, command: unknown) => {
    if (!hasAffected(result)) return;
    const action = command === "enable" ? "skill_enabled" : "skill_disabled";
    recordOperation(asRecord(result).operationId, action);
    if (command === "enable") activationCheck();
  };
  const syncOperations = new Set<string>();

  const skills = {
    ...apis.skills,
    async setApplications(request: unknown) {
      const { requestId, command } = asRecord(request);
      // Kept under the request id (the operation's id) until a result reports what it affected.
      if (typeof requestId === "string") applicationCommands.set(requestId, command);
      const result = await apis.skills.setApplications(request);
      if (hasAffected(result) && typeof requestId === "string") applicationCommands.delete(requestId);
      afterApplication(result, command);
      return result;
    },
    async command(centerId: string, agentId: string, command: unknown) {
      const result = await apis.skills.command(centerId, agentId, command);
      afterApplication(result, asRecord(command).command ?? command);
      return result;
    },
    async getApplicationOperation(operationId: string) {
      const operation = await apis.skills.getApplicationOperation(operationId);
      const record = asRecord(operation);
      const agentIds = record.agentIds;
      if (record.state === "completed" && Array.isArray(agentIds) && agentIds.length > 0) {
        const command = applicationCommands.get(operationId);
        if (command !== undefined) {
          applicationCommands.delete(operationId);
          recordOperation(operationId, command === "enable" ? "skill_enabled" : "skill_disabled");
          if (command === "enable") activationCheck();
        }
      }
      return operation ?? null;
    },
    async syncSource(centerId: string, confirmation: unknown) {
      let result: unknown;
      try {
        result = await apis.skills.syncSource(centerId, confirmation);
      } catch (failure) {
        const operationId = asRecord(failure).operationId ?? asRecord(failure).operation_id;
        if (typeof operationId === "string") syncOperations.add(operationId);
        throw failure;
      }
      if (result === undefined || result === null) {
        throw Object.assign(new Error("source sync unavailable"), { code: "source_sync_unavailable" });
      }
      if (hasAffected(result)) recordOperation(asRecord(result).operationId, "source_synced");
      return result;
    },
    async getSourceOperation(operationId: string) {
      const operation = await apis.skills.getSourceOperation(operationId);
      if (operation?.state === "completed" && syncOperations.has(operationId)) {
        syncOperations.delete(operationId);
        recordOperation(operationId, "source_synced");
      }
      return operation;
    },
    async restoreVersion(centerId: string, versionId: string) {
      const result = await apis.skills.restoreVersion(centerId, versionId);
      if (result === undefined || result === null) {
        throw Object.assign(new Error("version restore unavailable"), { code: "version_restore_unavailable" });
      }
      if (hasAffected(result)) recordOperation(asRecord(result).operationId, "version_restored");
      return result;
    },
  };

  const subagentActions = new Map<string, unknown>();
  const afterSubagent = (requestId: string, record: Record_, immediate: boolean) => {
    const action = subagentActions.get(requestId);
    const kind = asRecord(action).kind ?? action;
    if (record.state !== "completed" || (immediate && record.unchanged !== false)) return;
    if (kind !== "install" && kind !== "uninstall") return;
    subagentActions.delete(requestId);
    recordOperation(requestId, "subagent_changed");
    activationCheck();
  };
  const subagents = {
    ...apis.subagents,
    async command(request: unknown) {
      const { requestId, action } = asRecord(request);
      if (typeof requestId === "string") subagentActions.set(requestId, action);
      const result = await apis.subagents.command(request);
      if (typeof requestId === "string") afterSubagent(requestId, asRecord(result), true);
      return result;
    },
    async operation(operationId: string) {
      const result = await apis.subagents.operation(operationId);
      if (subagentActions.has(operationId)) afterSubagent(operationId, asRecord(result), false);
      return result;
    },
  };

  const consentOf = (snapshot: unknown): Consent | undefined => {
    const value = asRecord(asRecord(snapshot).preferences).analyticsConsent;
    return value === "undecided" || value === "granted" || value === "denied" ? value : undefined;
  };
  const settings = {
    ...apis.settings,
    async snapshot() {
      const snapshot = await apis.settings.snapshot();
      const consent = consentOf(snapshot);
      if (consent) analytics.applyConsent(consent);
      return snapshot;
    },
    async change(change: unknown) {
      const { setting, value } = asRecord(change);
      if (setting !== "analyticsConsent") return apis.settings.change(change);
      if (value === "granted" || value === "denied") analytics.chooseConsent(value, "settings");
      const snapshot = await apis.settings.change(change);
      const consent = consentOf(snapshot);
      if (consent) analytics.applyConsent(consent);
      return snapshot;
    },
  };

  return { discovery, skills, subagents, settings };
}

export type PageApis = ReturnType<typeof createUsageWrappers>;
