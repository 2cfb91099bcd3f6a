// Built-in skills: taking one into the library and hiding or showing it, one at a time; focus then
// goes to where the skill now shows (its row, its card, or the hidden list's toggle).
import { useRef, useState } from "react";
import { errorCode } from "../../bridge/failure";
import { hasText, translate } from "../../i18n/store";
import type { ShellPageApis } from "../../shell/pageApis";
import type { BuiltInSkill } from "./skillsModel";

const afterFrame = (action: () => void) => requestAnimationFrame(() => action());

export function useBuiltInActions(skills: ShellPageApis["skills"], refresh: () => Promise<unknown>) {
  const [builtInBusy, setBuiltInBusy] = useState<string | null>(null);
  const [builtInError, setBuiltInError] = useState<string | null>(null);
  const builtInRunning = useRef(false);
  const hiddenToggle = useRef<HTMLButtonElement>(null);
  const builtInOperation = async (builtIn: BuiltInSkill, action: () => Promise<unknown>) => {
    if (builtInRunning.current) return false;
    builtInRunning.current = true;
    setBuiltInBusy(builtIn.id);
    setBuiltInError(null);
    let succeeded = true;
    try {
      await action();
    } catch (failure) {
      succeeded = false;
      setBuiltInError(errorCode(failure));
    }
    await refresh();
    builtInRunning.current = false;
    setBuiltInBusy(null);
    return succeeded;
  };
  const ingest = (builtIn: BuiltInSkill) =>
    void builtInOperation(builtIn, () => skills.resolveConflict(builtIn.itemId, "use_current"));
  const setHidden = async (builtIn: BuiltInSkill, hidden: boolean, pressed: HTMLElement) => {
    if (builtInRunning.current) return;
    await builtInOperation(builtIn, () => skills.setBuiltInHidden(builtIn.id, hidden));
    // The refreshed page may render a frame or two after the answer: look again until the place shows.
    const restoredPlace = () => {
      const nameButton = builtIn.centerId
        ? [...document.querySelectorAll<HTMLElement>(".skill-matrix-row[data-skill-id]")]
            .find((row) => row.dataset.skillId === builtIn.centerId)
            ?.querySelector<HTMLElement>(".skill-name-button")
        : undefined;
      const card = [...document.querySelectorAll<HTMLElement>(".hidden-built-in-card")].find(
        (element) => element.dataset.builtInId === builtIn.id,
      );
      return nameButton ?? card?.querySelector<HTMLElement>(".built-in-hide");
    };
    const place = (framesLeft: number) => {
      const now = document.activeElement;
      if (now !== pressed && now !== document.body && now !== null) return;
      const target = hidden ? hiddenToggle.current : restoredPlace();
      if (target) target.focus();
      else if (framesLeft > 1) afterFrame(() => place(framesLeft - 1));
    };
    afterFrame(() => place(10));
  };
  const builtInErrorText = (code: string) =>
    hasText(`skills.errors.${code}`) ? translate(`skills.errors.${code}`) : code;

  return { builtInBusy, builtInError, hiddenToggle, ingest, setHidden, builtInErrorText };
}
