import { addBundle } from "../../i18n/store";
import { agentNameTexts, skillsTexts } from "../skills/skills.texts";
import { PlaceholderPage } from "./PlaceholderPage";

addBundle(skillsTexts);
addBundle(agentNameTexts);

export default function SkillsPage() {
  return <PlaceholderPage titleKey="navigationItems.skills" className="skills-page" />;
}
