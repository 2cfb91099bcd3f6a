// A page whose content is not part of this build yet: its title only.
import { useTranslation } from "react-i18next";
import { PageHeader } from "../../components";

export function PlaceholderPage({ titleKey, className }: { titleKey: string; className: string }) {
  const { t } = useTranslation();
  return (
    <main className={`page-canvas ${className}`}>
      <PageHeader title={t(titleKey)} />
    </main>
  );
}
