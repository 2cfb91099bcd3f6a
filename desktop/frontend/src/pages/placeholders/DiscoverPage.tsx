import { PlaceholderPage } from "./PlaceholderPage";

export default function DiscoverPage() {
  return <PlaceholderPage titleKey="discovery.title" className="discover-page" />;
}
