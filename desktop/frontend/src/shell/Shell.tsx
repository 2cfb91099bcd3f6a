// The whole front end: the desktop frame around the application window, with the page
// interfaces built once.
import { useMemo } from "react";
import { backupApi } from "../bridge/api";
import type { AnalyticsClient } from "../analytics";
import { ApplicationWindow } from "./ApplicationWindow";
import { DesktopFrame } from "./DesktopFrame";
import { PageApisContext } from "./pageApis";
import type { PageRegistry } from "./registry";
import { createUsageWrappers } from "./usageWrappers";

export function Shell({ registry, analytics }: { registry: PageRegistry; analytics: AnalyticsClient }) {
  const apis = useMemo(() => ({ ...createUsageWrappers(analytics), backup: backupApi }), [analytics]);
  return (
    <PageApisContext.Provider value={apis}>
      <DesktopFrame analytics={analytics}>
        <ApplicationWindow registry={registry} analytics={analytics} />
      </DesktopFrame>
    </PageApisContext.Provider>
  );
}
