import { PlaceholderPage } from "./PlaceholderPage";

export default function ExtensionsPage() {
  return <PlaceholderPage titleKey="navigationItems.extensions" className="extensions-page" />;
}
