// The membership's benefits list and lifecycle notice, shown in the account panel.
import { useTranslation } from "react-i18next";
import { colon } from "../i18n/store";
import { Cloud, History, MonitorSmartphone } from "../components";
import { megabytesDown } from "./derived";
import type { Membership } from "./types";

const icon = { size: 20, "aria-hidden": true as const, focusable: false as const };

export function MembershipBenefits({ membership, form }: { membership?: Membership; form: "plan" | "offer" }) {
  const { t } = useTranslation();
  const plan = form === "plan" ? (membership?.plan ?? undefined) : undefined;
  const heading = t(form === "plan" ? "membershipUi.benefits" : "membershipUi.value");
  const lines = [
    {
      Icon: MonitorSmartphone,
      text: plan ? t("membershipUi.devices", { count: plan.deviceLimit }) : t("membershipUi.crossDevice"),
      second: "membershipUi.platforms",
    },
    {
      Icon: Cloud,
      text: plan ? t("membershipUi.capacity", { mb: megabytesDown(plan.capacityBytes ?? 0) }) : t("membershipUi.cloudSave"),
      second: "membershipUi.continue",
    },
    {
      Icon: History,
      text: plan ? t("membershipUi.retention", { count: plan.versionRetentionMonths }) : t("membershipUi.restore"),
      second: "membershipUi.restoreHelp",
    },
  ];
  return (
    <section className="membership-benefits" aria-label={heading} data-form={form}>
      <h3>{heading}</h3>
      <ul>
        {lines.map(({ Icon, text, second }) => (
          <li key={second}>
            <Icon {...icon} />
            <span>
              {text}
              {form === "offer" && <small>{t(second)}</small>}
            </span>
          </li>
        ))}
      </ul>
      {form === "offer" && <p className="membership-offer">{t("membershipUi.basicOffer")}</p>}
      <p className="membership-retention-help">{t("membershipUi.retentionHelp")}</p>
    </section>
  );
}

/** A time in UTC, for the lifecycle notice. */
export function utcTime(millis: number | null | undefined, language: string): string {
  if (typeof millis !== "number") return "";
  return new Intl.DateTimeFormat(language, {
    timeZone: "UTC",
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
    timeZoneName: "short",
  }).format(new Date(millis));
}

export function LifecycleNotice({ membership, language }: { membership: Membership; language: string }) {
  const { t } = useTranslation();
  if (!membership.notice && !membership.automaticFailure) return null;
  return (
    <div className="account-membership-notice" role="status">
      {membership.notice && <p>{t(`accountLifecycle.notices.${membership.notice}`)}</p>}
      {membership.automaticFailure && (
        <p>
          {t(`accountLifecycle.failures.${membership.automaticFailure}`)} {t("accountLifecycle.failed")}
        </p>
      )}
      <p>
        {t("accountLifecycle.expires")}{colon()}{utcTime(membership.expiresAtUnixMillis, language)}
      </p>
      <p>
        {t("accountLifecycle.deletion")}{colon()}{utcTime(membership.cloudDeletionAtUnixMillis, language)}
      </p>
      <p>{t("accountLifecycle.local")}</p>
      <small>
        {t("accountLifecycle.asOf")}{colon()}{utcTime(membership.verifiedAtUnixMillis, language)}. {t("accountLifecycle.refresh")}
      </small>
    </div>
  );
}
