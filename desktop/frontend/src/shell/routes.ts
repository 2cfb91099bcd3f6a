// Hash routes: "#<page id>", with anything after "?" left to the page. A change of the fragment
// is held back (the address keeps the old route) until the guards let it pass.
import { useEffect, useRef, useState } from "react";
import type { GuardRegistry } from "./navigationGuards";

/** The route of a fragment: without its "#", cut at the first "?". */
export function routeOf(hash: string): string {
  const fragment = hash.startsWith("#") ? hash.slice(1) : hash;
  const query = fragment.indexOf("?");
  return query < 0 ? fragment : fragment.slice(0, query);
}

function replaceHash(hash: string): void {
  const { pathname, search } = window.location;
  window.history.replaceState(window.history.state, "", `${pathname}${search}${hash}`);
}

/** Shows another page by setting the fragment, which goes through the guards. */
export function navigateTo(route: string): void {
  window.location.hash = route;
}

export function useHashRoute(guards: GuardRegistry): string {
  const [route, setRoute] = useState(() => routeOf(window.location.hash));
  // The fragment the shown route came from, read at the first render: a change made before the
  // listener below is attached must still count as a change.
  const accepted = useRef(window.location.hash);
  useEffect(() => {
    const onChange = () => {
      const wanted = window.location.hash;
      if (wanted === accepted.current) return;
      replaceHash(accepted.current);
      guards.run(() => {
        accepted.current = wanted;
        replaceHash(wanted);
        setRoute(routeOf(wanted));
      });
    };
    window.addEventListener("hashchange", onChange);
    onChange();
    return () => window.removeEventListener("hashchange", onChange);
  }, [guards]);
  return route;
}

/** The location's fragment, kept current: the pages read their own parameters from it. */
export function useLocationHash(): string {
  const [hash, setHash] = useState(() => window.location.hash);
  useEffect(() => {
    const onChange = () => setHash(window.location.hash);
    window.addEventListener("hashchange", onChange);
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  return hash;
}
