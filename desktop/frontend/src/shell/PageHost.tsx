// Every visited page stays mounted: hidden and inert while another page is shown, so it keeps its
// state; the document's scroll position is kept per page.
import { Component, Suspense, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { LoadingSkeleton, PageActivationContext } from "../components";
import type { AnalyticsClient } from "../analytics";
import type { PageEntry } from "./registry";

const screenViewPages = new Set(["discover", "skills", "subagents", "settings"]);

class PageFailureBoundary extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch() {
    // The page's place shows the failure; other pages go on.
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

interface HostState {
  activeId: string;
  visited: string[];
  activations: Record<string, number>;
}

export function PageHost({
  pages,
  route,
  analytics,
}: {
  pages: readonly PageEntry[];
  route: string;
  analytics: AnalyticsClient;
}) {
  const { t } = useTranslation();
  const shownId = pages.some((page) => page.id === route) ? route : pages[0]!.id;
  const [state, setState] = useState<HostState>(() => ({
    activeId: shownId,
    visited: [shownId],
    activations: { [shownId]: 1 },
  }));
  if (state.activeId !== shownId) {
    setState({
      activeId: shownId,
      visited: state.visited.includes(shownId) ? state.visited : [...state.visited, shownId],
      activations: { ...state.activations, [shownId]: (state.activations[shownId] ?? 0) + 1 },
    });
  }

  const scroll = useRef(new Map<string, number>());
  const previous = useRef<string | null>(null);
  useLayoutEffect(() => {
    const root = document.scrollingElement ?? document.documentElement;
    if (previous.current !== null && previous.current !== state.activeId) {
      root.scrollTop = scroll.current.get(state.activeId) ?? 0;
    }
    previous.current = state.activeId;
    if (screenViewPages.has(state.activeId)) {
      analytics.record({ name: "screen_view", params: { screen_name: state.activeId } });
    }
    const leaving = state.activeId;
    const remember = () => scroll.current.set(leaving, root.scrollTop);
    window.addEventListener("scroll", remember, { passive: true });
    // Scroll events only: once the page is hidden the document may already be shorter.
    return () => window.removeEventListener("scroll", remember);
  }, [state.activeId, analytics]);

  const byId = useMemo(() => new Map(pages.map((page) => [page.id, page])), [pages]);
  return (
    <>
      {state.visited.map((id) => {
        const page = byId.get(id)!;
        const active = id === state.activeId;
        const { Page } = page;
        const label = t(page.labelKey);
        return (
          <div
            key={id}
            className="page-host"
            data-page-id={id}
            data-page-active={active ? "true" : "false"}
            hidden={!active}
            inert={!active}
          >
            <PageActivationContext.Provider value={{ active, activationCount: state.activations[id] ?? 1 }}>
              <PageFailureBoundary
                fallback={
                  <main className="page-canvas">
                    <p className="app-error" role="alert">
                      {t("errors.plugin_failed")}
                    </p>
                  </main>
                }
              >
                <Suspense
                  fallback={
                    <main className="page-canvas">
                      <LoadingSkeleton label={t("loadingPage", { page: label })} />
                    </main>
                  }
                >
                  <Page />
                </Suspense>
              </PageFailureBoundary>
            </PageActivationContext.Provider>
          </div>
        );
      })}
    </>
  );
}
