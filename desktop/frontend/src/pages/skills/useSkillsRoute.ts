// The Skills page's route: the skill whose detail is shown and the dependency context a subagent
// opened the page with.
import { useEffect, useState } from "react";
import { readSkillsRoute, type SkillsRoute } from "./skillsModel";

/** The latest Skills route; other routes leave the page's parameters as they were. */
export function useSkillsRoute(): SkillsRoute {
  const [route, setRoute] = useState<SkillsRoute>(() => readSkillsRoute(window.location.hash) ?? { view: null, context: null });
  useEffect(() => {
    const onChange = () => {
      const next = readSkillsRoute(window.location.hash);
      if (next) setRoute(next);
    };
    window.addEventListener("hashchange", onChange);
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  return route;
}
