import { PlaceholderPage } from "./PlaceholderPage";

export default function SkillsPage() {
  return <PlaceholderPage titleKey="navigationItems.skills" className="skills-page" />;
}
