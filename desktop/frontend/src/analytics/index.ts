// The one analytics client of the front end: the native transport in the product build, an inert
// one on the development server.
import { createAnalyticsClient } from "./client";
import { createAnalyticsStateStore } from "./stateStore";
import { createNativeTransport, inertTransport } from "./transport";

export { createAnalyticsClient, type AnalyticsClient } from "./client";
export { createAnalyticsStateStore, analyticsStateKey, analyticsStateLimit } from "./stateStore";
export { createNativeTransport, inertTransport, commonParameters, type Consent, type UsageEvent } from "./transport";

export const analytics = createAnalyticsClient(
  import.meta.env.DEV ? inertTransport : createNativeTransport(),
  createAnalyticsStateStore(),
);
