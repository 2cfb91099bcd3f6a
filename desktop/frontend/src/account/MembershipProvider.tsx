// Creates the account model once for the page area and hands it to every view inside.
import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { accountApi } from "../bridge/api";
import { currentLanguage } from "../i18n/store";
import { AccountModel, type AccountApi, type AccountModelOptions, type AccountState } from "./accountModel";

const MembershipContext = createContext<AccountModel | null>(null);

export function MembershipProvider({
  children,
  api = accountApi,
  options,
}: {
  children: ReactNode;
  api?: AccountApi;
  options?: Partial<AccountModelOptions>;
}) {
  const [model] = useState(() => new AccountModel(api, { language: currentLanguage, ...options }));
  useEffect(() => {
    model.start();
    return () => model.stop();
  }, [model]);
  return <MembershipContext.Provider value={model}>{children}</MembershipContext.Provider>;
}

export interface Membership {
  model: AccountModel;
  state: AccountState;
  api: AccountApi;
}

/** The shared account state and its operations; only inside `MembershipProvider`. */
export function useMembership(): Membership {
  const model = useContext(MembershipContext);
  if (!model) throw new Error("MembershipProvider is required");
  const state = useSyncExternalStore(model.subscribe, model.getState);
  return { model, state, api: model.commands };
}
