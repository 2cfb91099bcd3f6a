// The Settings page's state: the snapshot on screen, product information, and one change per
// setting at a time. Request numbers decide whether a change's answer may be shown directly; the
// revision check keeps an older snapshot from replacing a newer one.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureCodes } from "../../bridge/failure";
import type { Release } from "../../bridge/shell";
import { usePageActivation } from "../../components";

export interface SettingsPreferences {
  revision: number;
  theme: string;
  language: string;
  showTray: boolean | null;
  keepRunning: boolean | null;
  hideOnLogin: boolean | null;
  analyticsConsent: string;
  defaultInvocationAgentId: string | null;
  agentInvocationArguments: Record<string, { flag: string; value: string | null }[]>;
  [key: string]: unknown;
}

export interface SettingsSnapshot {
  preferences: SettingsPreferences;
  loginEnabled: boolean | null;
  loginError?: string | null;
}

export interface ProductInformation {
  platform: string;
  name: string;
  version: string;
  updateCheckAvailable: boolean;
  links?: { feedback?: string | null };
}

export interface SettingsInterface {
  snapshot(): Promise<unknown>;
  change(change: unknown): Promise<unknown>;
  product(): Promise<unknown>;
  subscribe(handler: () => void): Promise<Release>;
}

export function useSettingsModel(settings: SettingsInterface) {
  const { active, activationCount } = usePageActivation();
  const [snapshot, setSnapshot] = useState<SettingsSnapshot | null>(null);
  const [product, setProduct] = useState<ProductInformation | null>(null);
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);

  const mounted = useRef(true);
  const requestNumber = useRef(0);
  const inFlight = useRef(new Set<string>());
  const shown = useRef<SettingsSnapshot | null>(null);
  const latest = useRef(settings);
  latest.current = settings;

  const accept = useCallback((next: unknown) => {
    const candidate = next as SettingsSnapshot | null;
    if (!candidate?.preferences) return;
    const current = shown.current;
    if (current && candidate.preferences.revision < current.preferences.revision) return;
    shown.current = candidate;
    setSnapshot(candidate);
  }, []);

  const load = useCallback(() => {
    const number = ++requestNumber.current;
    Promise.all([latest.current.snapshot(), latest.current.product()]).then(
      ([nextSnapshot, nextProduct]) => {
        if (!mounted.current || number !== requestNumber.current) return;
        accept(nextSnapshot);
        setProduct(nextProduct as ProductInformation);
        setLoadError(null);
      },
      (failure) => {
        if (mounted.current && number === requestNumber.current) setLoadError(failureCodes.general(failure));
      },
    );
  }, [accept]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (active) load();
  }, [active, activationCount, load]);

  useEffect(() => {
    let alive = true;
    const subscription = latest.current.subscribe(() => {
      if (alive) load();
    });
    subscription.catch(() => alive && setLoadError("settings_system_unavailable"));
    const onFocus = () => load();
    window.addEventListener("focus", onFocus);
    return () => {
      alive = false;
      window.removeEventListener("focus", onFocus);
      void subscription.then((release) => release()).catch(() => undefined);
    };
  }, [load]);

  const change = useCallback(
    async (setting: string, value: unknown): Promise<boolean> => {
      if (inFlight.current.has(setting)) return false;
      inFlight.current.add(setting);
      setPending(new Set(inFlight.current));
      setSaved(false);
      setErrors((previous) => {
        const { [setting]: _cleared, ...rest } = previous;
        return rest;
      });
      const number = ++requestNumber.current;
      try {
        const answer = await latest.current.change({ setting, value });
        if (!mounted.current) return true;
        if (number === requestNumber.current) accept(answer);
        else load();
        setSaved(true);
        return true;
      } catch (failure) {
        if (!mounted.current) return false;
        setErrors((previous) => ({ ...previous, [setting]: failureCodes.general(failure) }));
        if (setting === "loginEnabled") load();
        return false;
      } finally {
        inFlight.current.delete(setting);
        if (mounted.current) setPending(new Set(inFlight.current));
      }
    },
    [accept, load],
  );

  return { snapshot, product, pending, errors, loadError, saved, load, change };
}

export type SettingsModel = ReturnType<typeof useSettingsModel>;
