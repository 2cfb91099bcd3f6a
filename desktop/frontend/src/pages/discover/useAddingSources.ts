// Adding sources: a provider's add form (a batch, whose failed entries can be tried again) and a
// local folder added alone, whose refusal names the folder and the reason.
import { useState } from "react";
import { errorCode } from "../../bridge/failure";
import type { AddRetry } from "./AddSourceDialog";
import { normalizeAddResult, type AddInput, type NormalizedAddResult } from "./addInputs";
import { discoveryError } from "./feedback";
import type { DiscoveryApis } from "./useDiscoverySnapshot";

type InChain = (providerId: string, action: () => Promise<unknown>) => Promise<boolean>;

export function useAddingSources(discovery: DiscoveryApis, inChain: InChain, setPageError: (text: string | null) => void) {
  const [retry, setRetry] = useState<AddRetry | null>(null);
  const [adding, setAdding] = useState<{ providerId: string; retry: AddRetry | null; key: number } | null>(null);
  const submitAdd = async (providerId: string, inputs: AddInput[]): Promise<NormalizedAddResult> => {
    let outcome: Parameters<typeof normalizeAddResult>[1] = { ok: false, error: { code: "unknown" } };
    await inChain(providerId, async () => {
      try {
        outcome = { ok: true, value: (await discovery.addSources(providerId, inputs)) as never };
      } catch (failure) {
        outcome = { ok: false, error: failure };
      }
    });
    const normalized = normalizeAddResult(inputs, outcome);
    if (!normalized.valid) {
      setPageError(discoveryError({ code: "unknown" }));
      setRetry(null);
    } else if (normalized.failed.length > 0) {
      setRetry({ providerId, failedInputs: normalized.failed.map((failure) => failure.input), result: normalized });
    } else {
      setRetry(null);
    }
    return normalized;
  };

  // A local folder, added through the provider that lists its sources in this tab; its refusal
  // stays in the dialog, where the path is mended (a batch's refusals carry only their code).
  const [addingLocal, setAddingLocal] = useState<string | null>(null);
  // The source a local folder became: it is brought into view, where a long source above it would
  // otherwise hide it, and announced until the next one.
  const [arrived, setArrived] = useState<{ id: string; shown: boolean } | null>(null);
  const submitLocal = async (providerId: string, path: string): Promise<unknown | null> => {
    let refusal: unknown | null = null;
    let added: unknown = null;
    await inChain(providerId, async () => {
      try {
        added = await discovery.addSource(providerId, { path });
      } catch (failure) {
        if (errorCode(failure) !== "cancelled") refusal = failure;
      }
    });
    // Only once the add is done, together with the dialog's closing: another reload may list the
    // source earlier, and the focus the dialog gives back to its opener would take the source's.
    if (typeof added === "string") setArrived({ id: added, shown: false });
    return refusal;
  };

  return { retry, setRetry, adding, setAdding, submitAdd, addingLocal, setAddingLocal, arrived, setArrived, submitLocal };
}
