// The application window: title bar, the start-up screen while the back end names its start-up
// gates, then the gates, the leave guard and the product (sidebar and page area).
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { shellApi } from "../bridge/api";
import { failureCodes } from "../bridge/failure";
import { readOnlyLibrary } from "../bridge/writability";
import { messages } from "../i18n/messages";
import { ProductMark } from "../components";
import type { AnalyticsClient } from "../analytics";
import { GuardRegistryContext } from "./contributions";
import { GuardConnection } from "./GuardConnection";
import { createGuardRegistry, type GuardRegistry } from "./navigationGuards";
import { PageHost } from "./PageHost";
import type { PageRegistry } from "./registry";
import { useHashRoute } from "./routes";
import { Sidebar } from "./Sidebar";
import { StartupGateHost } from "./StartupGateHost";

type Contributions = { state: "waiting" } | { state: "failed"; code: string } | { state: "ready"; startup: string[] };

const afterTwoFrames = () =>
  new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));

function Product({ registry, guards, analytics }: { registry: PageRegistry; guards: GuardRegistry; analytics: AnalyticsClient }) {
  const route = useHashRoute(guards);
  const pages = registry.pages;
  const activeId = pages.some((page) => page.id === route) ? route : pages[0]!.id;
  return (
    <div className="app-body">
      <Sidebar pages={pages} activeId={activeId} Footer={registry.SidebarFooter} />
      <div className="content-column">
        <ReadOnlyBanner />
        <PageHost pages={pages} route={route} analytics={analytics} />
      </div>
    </div>
  );
}

/** Said once for the whole window: every page's change is refused while the data folder is read-only. */
function ReadOnlyBanner() {
  const { t } = useTranslation();
  const state = useSyncExternalStore(readOnlyLibrary.subscribe, readOnlyLibrary.current);
  if (state === null) return null;
  return (
    <div className="read-only-banner" role="alert" data-read-only-folder={state.folder ?? undefined}>
      <p>
        {state.folder !== null
          ? t("readOnlyLibrary.banner", { folder: state.folder })
          : t("readOnlyLibrary.bannerUnnamed")}
      </p>
      {state.detail !== null && <p className="read-only-banner-detail">{state.detail}</p>}
    </div>
  );
}

export function ApplicationWindow({ registry, analytics }: { registry: PageRegistry; analytics: AnalyticsClient }) {
  const { t } = useTranslation();
  const [contributions, setContributions] = useState<Contributions>({ state: "waiting" });
  const guards = useMemo(() => createGuardRegistry(), []);

  useEffect(() => {
    let alive = true;
    void afterTwoFrames()
      .then(() => shellApi.uiContributions())
      .then(
        (answer) => {
          const startup = (answer as { startup?: unknown } | null)?.startup;
          const ids = Array.isArray(startup) ? startup.filter((id): id is string => typeof id === "string") : [];
          if (alive) setContributions({ state: "ready", startup: ids });
        },
        (failure) => {
          if (alive) setContributions({ state: "failed", code: failureCodes.general(failure) });
        },
      );
    return () => {
      alive = false;
    };
  }, []);

  const { Provider } = registry;
  return (
    <div className="app-window">
      <header className="titlebar" data-drag-region="">
        <ProductMark className="product-star" />
        <span className="titlebar-name">{t("appName")}</span>
      </header>
      {contributions.state === "waiting" && (
        <div className="startup-state" role="status" aria-label={t("startup.checking")}>
          <span className="startup-spinner" aria-hidden="true" />
          <span>{t("startup.checking")}…</span>
        </div>
      )}
      {contributions.state === "failed" && (
        <div className="startup-state">
          <p className="app-error" role="alert">
            {messages.window(contributions.code)}
          </p>
        </div>
      )}
      {contributions.state === "ready" && (
        <GuardRegistryContext.Provider value={guards}>
          <StartupGateHost gates={registry.resolveStartup(contributions.startup)}>
            <GuardConnection>
              <Provider>
                <Product registry={registry} guards={guards} analytics={analytics} />
              </Provider>
            </GuardConnection>
          </StartupGateHost>
        </GuardRegistryContext.Provider>
      )}
    </div>
  );
}
