import { PlaceholderPage } from "./PlaceholderPage";

export default function SubagentsPage() {
  return <PlaceholderPage titleKey="navigationItems.subagents" className="subagents-page" />;
}
