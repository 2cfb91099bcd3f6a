// A hash link to a candidate or an agent (#discover?candidate=ID): the page opens its tab, searches
// for the candidate by name and brings its row into view, once per link.
import { useEffect, useMemo, useRef } from "react";
import { useLocationHash } from "../../shell/routes";
import type { DisplaySource } from "./displayList";
import { elementWithData } from "./elements";
import { withoutSearchChoices } from "./itemTree";
import type { Provider } from "./providers";

/** The candidate or agent a hash link names, when the route is Discover. */
function readDeepLink(hash: string): { candidate?: string; agent?: string } | null {
  const fragment = hash.startsWith("#") ? hash.slice(1) : hash;
  const cut = fragment.indexOf("?");
  if ((cut < 0 ? fragment : fragment.slice(0, cut)) !== "discover" || cut < 0) return null;
  const query = new URLSearchParams(fragment.slice(cut + 1));
  const candidate = query.get("candidate");
  const agent = query.get("agent");
  if (candidate) return { candidate };
  if (agent) return { agent };
  return null;
}

interface DeepLinkInputs {
  displaySources: readonly DisplaySource[];
  providers: readonly Provider[];
  tabs: readonly Provider[];
  providerMap: ReadonlyMap<string, Provider>;
  search: string;
  setChosenTab: (id: string | null) => void;
  setSearch: (text: string) => void;
  setExpansion: (change: (held: ReadonlyMap<string, boolean>) => ReadonlyMap<string, boolean>) => void;
}

/** Follows the link; answers whether it names a candidate the page does not have. */
export function useDeepLink({ displaySources, providers, tabs, providerMap, search, setChosenTab, setSearch, setExpansion }: DeepLinkInputs): boolean {
  const hash = useLocationHash();
  const link = useMemo(() => readDeepLink(hash), [hash]);
  const followed = useRef<string | null>(null);
  const focused = useRef<string | null>(null);
  const linkedSource = link?.candidate
    ? displaySources.find((source) => source.items.some((item) => item.id === link.candidate))
    : undefined;
  const linkedItem = linkedSource?.items.find((item) => item.id === link?.candidate);
  useEffect(() => {
    if (!link || followed.current === hash || tabs.length === 0) return;
    if (link.candidate && !linkedItem) return;
    followed.current = hash;
    const wanted = linkedSource ? (providerMap.get(linkedSource.providerId)?.id ?? linkedSource.providerId) : "agent-filesystem";
    setChosenTab(tabs.some((entry) => entry.id === wanted) ? wanted : (tabs[0]?.id ?? null));
    const text = linkedItem?.name ?? "";
    setSearch(text);
    setExpansion((held) => withoutSearchChoices(held, text));
  }, [hash, link, linkedItem, linkedSource, tabs, providerMap, setChosenTab, setSearch, setExpansion]);
  useEffect(() => {
    if (!link?.candidate || !linkedItem || focused.current === hash || followed.current !== hash) return;
    if (search !== linkedItem.name) return;
    focused.current = hash;
    requestAnimationFrame(() => {
      const row = elementWithData("candidateId", link.candidate!);
      row?.scrollIntoView?.({ block: "nearest" });
      row?.focus({ preventScroll: true });
    });
  });
  return link?.candidate !== undefined && providers.length > 0 && !linkedItem;
}
