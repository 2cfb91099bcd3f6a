// What a source tab says when git, which its sources need, is missing, with the way to install it.
import { useTranslation } from "react-i18next";
import { StatusMark } from "../../components";
import { ContributionButton } from "../../shell/contributions";

export function GitNotice({ name }: { name: string }) {
  const { t } = useTranslation();
  const heading = t("gitPrerequisite.sourceUnavailable", { name });
  return (
    <section className="source-dependency-notice" role="status" aria-label={heading}>
      <StatusMark tone="warning" />
      <div>
        <h2>{heading}</h2>
        <p>{t("gitPrerequisite.sourceDependency")}</p>
        <p>{t("gitPrerequisite.sourceRetained")}</p>
      </div>
      <ContributionButton contributionId="git-install">{t("gitPrerequisite.installGit")}</ContributionButton>
    </section>
  );
}
