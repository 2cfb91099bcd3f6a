// The page's requests to switch skills on agents: kept across restarts by the request store, run by
// one runner for the page's life, and checked again when the page opens with requests pending.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore, type RefObject } from "react";
import { messages } from "../../i18n/messages";
import { translate } from "../../i18n/store";
import type { ShellPageApis } from "../../shell/pageApis";
import { CombinationRunner } from "./combinationRunner";
import { createRequestStore } from "./requestStore";
import type { MatrixContext } from "./SkillMatrix";
import type { SkillsSnapshot } from "./skillsModel";

export function useCombinationRequests(
  skills: ShellPageApis["skills"],
  refresh: () => Promise<boolean>,
  latest: RefObject<SkillsSnapshot | undefined>,
): MatrixContext {
  const [store] = useState(() => createRequestStore(skills));
  const storeState = useSyncExternalStore(store.subscribe, store.snapshot);
  const runner = useMemo(
    () =>
      new CombinationRunner({
        store,
        reveal: skills.reveal,
        reload: () => refresh(),
        currentRow: (centerId) => latest.current?.skills.find((row) => row.id === centerId),
        errorText: messages.skills,
        occupiedText: (names) => translate("skills.occupiedAgents", { names }),
      }),
    // One runner for the page's life: its running operations outlive a change of language.
    [store, skills, refresh],
  );
  const runnerState = useSyncExternalStore(runner.subscribe, runner.getState);
  useEffect(() => {
    if (store.snapshot().requests.size === 0) return;
    void store.checkAll().then(() => refresh());
  }, [store, refresh]);

  const reloadOrFail = useCallback(async () => {
    if (!(await refresh())) throw Object.assign(new Error("refresh failed"), { code: "unknown" });
  }, [refresh]);
  return { runner, runnerState, store, storeState, conflictCommands: skills, reloadOrFail };
}
