// The skill whose detail view is open: opened from a row or by the route, and closed back to the
// element and scroll offset it was opened from.
import { useEffect, useRef, useState } from "react";
import { navigateTo } from "../../shell/routes";
import { routeWithoutView, type SkillsRoute } from "./skillsModel";

interface Selection {
  centerId: string;
  returnFocus: HTMLElement | null;
  scroll: number;
}

const afterFrame = (action: () => void) => requestAnimationFrame(() => action());

export function useDetailSelection(route: SkillsRoute, refresh: () => Promise<unknown>, focusSearch: () => void) {
  const [selection, setSelection] = useState<Selection | null>(null);
  const openDetail = (centerId: string, element: HTMLElement | null) => {
    setSelection({ centerId, returnFocus: element, scroll: window.scrollY });
    window.scrollTo({ top: 0 });
  };
  const routeTurn = useRef(0);
  useEffect(() => {
    const turn = ++routeTurn.current;
    queueMicrotask(() => {
      if (turn !== routeTurn.current) return;
      if (route.view) setSelection({ centerId: route.view, returnFocus: null, scroll: window.scrollY });
      else if (route.context) setSelection(null);
    });
  }, [route]);
  const closeDetail = (forget = false) => {
    const closing = selection && forget ? { ...selection, returnFocus: null } : selection;
    const next = routeWithoutView(window.location.hash);
    if (next !== null) navigateTo(next);
    setSelection(null);
    afterFrame(() => {
      const target = closing?.returnFocus;
      if (target && document.contains(target)) target.focus({ preventScroll: true });
      else focusSearch();
      if (closing) window.scrollTo({ top: closing.scroll });
    });
  };
  const afterRemoval = () => {
    closeDetail(true);
    void refresh();
  };

  return { selection, openDetail, closeDetail, afterRemoval };
}
