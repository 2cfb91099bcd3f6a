import { PlaceholderPage } from "./PlaceholderPage";

export default function CloudSyncPage() {
  return <PlaceholderPage titleKey="membershipUi.cloudTitle" className="cloud-sync-page" />;
}
