import { createContext, useContext } from "react";

/** Whether the page is the one shown, and how often it has been shown; the shell provides it. */
export interface PageActivation {
  active: boolean;
  activationCount: number;
}

export const PageActivationContext = createContext<PageActivation>({ active: true, activationCount: 1 });

export const usePageActivation = () => useContext(PageActivationContext);
