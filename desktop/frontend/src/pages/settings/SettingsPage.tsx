// The Settings page: every change is saved at once, one setting per command.
import { useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { failureCodes } from "../../bridge/failure";
import { messages } from "../../i18n/messages";
import {
  AgentMark,
  ExternalLink,
  PageHeader,
  ProductMark,
  StatusMark,
  iconDefaults,
} from "../../components";
import { Moon, Monitor, Sun } from "lucide-react";
import { usePageApis } from "../../shell/pageApis";
import { AgentArgumentField } from "./AgentArgumentField";
import { useAgentRows, type AgentRow } from "./agentRows";
import { useSettingsModel, type SettingsModel } from "./useSettingsModel";

const rowId = (name: string) => `settings-${name}`;

function SettingRow({
  name,
  title,
  help,
  error,
  nested,
  children,
}: {
  name: string;
  title: string;
  help: string;
  error?: string;
  nested?: boolean;
  children: ReactNode;
}) {
  const id = rowId(name);
  return (
    <div className={nested ? "settings-row is-nested" : "settings-row"} id={id}>
      <div className="settings-row-text">
        <span className="settings-row-title" id={`${id}-title`}>
          {title}
        </span>
        <span className="settings-row-help" id={`${id}-help`}>
          {help}
        </span>
        {error && (
          <span className="settings-row-error" id={`${id}-error`}>
            <StatusMark tone="danger" />
            {messages.settings(error)}
          </span>
        )}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

function describedBy(name: string, error?: string) {
  return [`${rowId(name)}-help`, error ? `${rowId(name)}-error` : ""].filter(Boolean).join(" ");
}

function Choice({
  model,
  name,
  options,
}: {
  model: SettingsModel;
  name: "theme" | "language";
  options: { value: string; label: string; icon?: ReactNode }[];
}) {
  const { t } = useTranslation();
  const pending = model.pending.has(name);
  const value = model.snapshot!.preferences[name];
  const error = model.errors[name];
  const swallow = (event: KeyboardEvent) => {
    if (pending && ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", " "].includes(event.key)) event.preventDefault();
  };
  return (
    <SettingRow name={name} title={t(`settings.${name}`)} help={t(`settings.${name}Help`)} error={error}>
      <div
        className="settings-segmented"
        role="radiogroup"
        aria-labelledby={`${rowId(name)}-title`}
        aria-describedby={describedBy(name, error)}
        aria-disabled={pending || undefined}
        onKeyDown={swallow}
      >
        {options.map((option) => (
          <label key={option.value} className={value === option.value ? "settings-segment is-checked" : "settings-segment"}>
            <input
              type="radio"
              name={name}
              value={option.value}
              checked={value === option.value}
              onChange={() => void model.change(name, option.value)}
            />
            {option.icon}
            <span>{option.label}</span>
          </label>
        ))}
      </div>
    </SettingRow>
  );
}

function SwitchRow({
  model,
  name,
  value,
  help,
  error,
  nested,
  onToggle,
  checkedValue,
}: {
  model: SettingsModel;
  name: string;
  value: boolean | null;
  help: string;
  error?: string;
  nested?: boolean;
  onToggle?: () => void;
  checkedValue?: boolean;
}) {
  const { t } = useTranslation();
  const title = t(`settings.${name}`);
  const pending = model.pending.has(name);
  const checked = checkedValue ?? value === true;
  return (
    <SettingRow name={name} title={title} help={help} error={error} nested={nested}>
      <span className="settings-state" aria-hidden="true">
        {value === null ? t("settings.unknown") : checked ? t("settings.enabled") : t("settings.disabled")}
      </span>
      {value === null ? (
        <button
          type="button"
          className="toggle-switch settings-switch"
          disabled
          aria-label={t("settings.unreadableSetting", { name: title })}
        />
      ) : (
        <button
          type="button"
          role="switch"
          className="toggle-switch settings-switch"
          aria-checked={checked}
          aria-labelledby={`${rowId(name)}-title`}
          aria-describedby={describedBy(name, error)}
          disabled={pending}
          onClick={onToggle ?? (() => void model.change(name, !checked))}
        />
      )}
    </SettingRow>
  );
}

function AgentInvocation({ model }: { model: SettingsModel }) {
  const { t } = useTranslation();
  const apis = usePageApis();
  const agents = useAgentRows(apis.settings);
  const [lastSavedRow, setLastSavedRow] = useState<string | null>(null);
  const preferences = model.snapshot!.preferences;
  const savedDefault = preferences.defaultInvocationAgentId;
  const defaultPending = model.pending.has("defaultInvocationAgentId");
  const argumentsPending = model.pending.has("agentInvocationArguments");

  const status = (row: AgentRow) =>
    !row.descriptor
      ? t("settings.agentInvocationMissing")
      : row.descriptor.available
        ? t("settings.agentCallable")
        : messages.agentUnavailable(row.descriptor.unavailableReason ?? undefined);

  return (
    <section className="settings-section settings-agent-invocation" aria-labelledby="settings-agent-invocation-title">
      <h2 id="settings-agent-invocation-title">{t("settings.agentInvocation")}</h2>
      <div className="agent-invocation-group">
        <div className="agent-invocation-heading">
          <strong>{t("settings.detectedAgents")}</strong>
          <span>{t("settings.detectedAgentCount", { count: agents.rows.length })}</span>
        </div>
        {agents.failed && (
          <div className="settings-inline-alert" role="alert">
            {t("settings.agentLoadFailed")}
            <button type="button" className="button secondary compact" onClick={agents.load}>
              {t("settings.retry")}
            </button>
          </div>
        )}
        {agents.loaded && agents.rows.length === 0 && <p className="settings-empty">{t("settings.noDetectedAgents")}</p>}
        {agents.rows.length > 0 && (
          <>
            <div className="agent-invocation-columns" aria-hidden="true">
              <span>{t("settings.agentColumn")}</span>
              <span>{t("settings.customArguments")}</span>
              <span>{t("settings.defaultColumn")}</span>
            </div>
            {agents.rows.map((row) => {
              const callable = row.descriptor?.available === true;
              return (
                <div className="agent-invocation-row" key={row.id}>
                  <div className="agent-invocation-agent">
                    <AgentMark agentId={row.id} icon={row.icon} />
                    <div>
                      <strong>{row.name}</strong>
                      <small>{status(row)}</small>
                    </div>
                  </div>
                  <AgentArgumentField
                    agentId={row.id}
                    agentName={row.name}
                    saved={preferences.agentInvocationArguments?.[row.id] ?? []}
                    disabled={!callable || argumentsPending}
                    backendError={lastSavedRow === row.id ? model.errors.agentInvocationArguments : undefined}
                    onSave={(list) => {
                      setLastSavedRow(row.id);
                      return model.change("agentInvocationArguments", { agentId: row.id, arguments: list });
                    }}
                  />
                  <label className="agent-invocation-default">
                    <input
                      type="checkbox"
                      aria-label={t("settings.makeDefaultAgent", { agent: row.name })}
                      checked={savedDefault === row.id}
                      disabled={!callable || defaultPending}
                      onChange={(event) =>
                        void model.change("defaultInvocationAgentId", event.target.checked ? row.id : null)
                      }
                    />
                  </label>
                </div>
              );
            })}
          </>
        )}
        {savedDefault && agents.loaded && !agents.rows.some((row) => row.id === savedDefault) && (
          <p className="settings-note">{t("settings.savedDefaultNotDetected", { agent: savedDefault })}</p>
        )}
        {model.errors.defaultInvocationAgentId && (
          <p className="settings-row-error" role="alert">
            <StatusMark tone="danger" />
            {messages.settings(model.errors.defaultInvocationAgentId)}
          </p>
        )}
        <p className="settings-footnote">{t("settings.agentInvocationFootnote")}</p>
      </div>
    </section>
  );
}

type UpdateStatus =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "failed" }
  | { state: "upToDate" }
  | { state: "updateAvailable"; latestVersion: string };

function About({ model }: { model: SettingsModel }) {
  const { t } = useTranslation();
  const { settings: settingsApi } = usePageApis();
  const product = model.product!;
  const [update, setUpdate] = useState<UpdateStatus>({ state: "idle" });
  const [linkError, setLinkError] = useState<string | null>(null);
  const feedbackConfigured = Boolean(product.links?.feedback);

  const check = () => {
    if (update.state === "checking") return;
    setUpdate({ state: "checking" });
    settingsApi.checkUpdates().then(
      (answer) => {
        const result = answer as { status?: string; latestVersion?: string };
        setUpdate(
          result?.status === "updateAvailable"
            ? { state: "updateAvailable", latestVersion: String(result.latestVersion ?? "") }
            : result?.status === "upToDate"
              ? { state: "upToDate" }
              : { state: "failed" },
        );
      },
      () => setUpdate({ state: "failed" }),
    );
  };
  const openLink = (open: () => Promise<unknown>) => {
    setLinkError(null);
    open().catch((failure) => setLinkError(failureCodes.general(failure)));
  };

  return (
    <section className="settings-section settings-about" aria-labelledby="settings-about-title">
      <h2 id="settings-about-title">{t("settings.about")}</h2>
      <div className="settings-about-product">
        <ProductMark className="settings-product-mark" />
        <div>
          <strong>{product.name}</strong>
          <small>{t("settings.version", { version: product.version })}</small>
        </div>
        <button
          type="button"
          className="button primary"
          disabled={update.state === "checking" || !product.updateCheckAvailable}
          onClick={check}
        >
          {t(update.state === "checking" ? "settings.checkingUpdates" : "settings.checkUpdates")}
        </button>
      </div>
      <div className="settings-update-status" aria-live="polite">
        {!product.updateCheckAvailable && <p>{t("settings.updateUnavailable")}</p>}
        {update.state === "upToDate" && <p>{t("settings.updateCurrent")}</p>}
        {update.state === "updateAvailable" && (
          <p>
            {t("settings.updateAvailable", { version: update.latestVersion })}
            <button type="button" className="button secondary" onClick={() => openLink(settingsApi.openUpdateWebsite)}>
              <ExternalLink {...iconDefaults} size={16} />
              {t("settings.openWebsite")}
            </button>
          </p>
        )}
        {update.state === "failed" && <p role="alert">{t("settings.updateFailed")}</p>}
      </div>
      <div className="settings-links">
        <button
          type="button"
          className="button secondary"
          disabled={!feedbackConfigured}
          title={feedbackConfigured ? undefined : t("settings.linkUnavailable")}
          onClick={() => openLink(() => settingsApi.open("feedback"))}
        >
          <ExternalLink {...iconDefaults} size={16} />
          {t("settings.feedback")}
        </button>
        {!feedbackConfigured && <small>{t("settings.linkUnavailable")}</small>}
      </div>
      {linkError && (
        <p className="settings-inline-alert" role="alert">
          {messages.settings(linkError)}
        </p>
      )}
    </section>
  );
}

export default function SettingsPage({ backupSection = null }: { backupSection?: ReactNode }) {
  const { t } = useTranslation();
  const apis = usePageApis();
  const model = useSettingsModel(apis.settings);
  const preferences = model.snapshot?.preferences;
  const platform = model.product?.platform;
  const loginEnabled = model.snapshot?.loginEnabled ?? null;
  const consent = preferences?.analyticsConsent;

  return (
    <main className="page-canvas settings-page">
      <PageHeader title={t("settings.title")} description={t("settings.subtitle")} />
      {model.loadError && (
        <div className="settings-inline-alert" role="alert">
          {messages.settings(model.loadError)}
          <button type="button" className="button secondary compact" onClick={model.load}>
            {t("settings.retry")}
          </button>
        </div>
      )}
      {!model.snapshot && !model.loadError && <p role="status">{t("settings.loading")}</p>}
      {preferences && (
        <>
          <section className="settings-section settings-appearance" aria-labelledby="settings-appearance-title">
            <h2 id="settings-appearance-title">{t("settings.appearance")}</h2>
            <Choice
              model={model}
              name="theme"
              options={[
                { value: "system", label: t("settings.system"), icon: <Monitor {...iconDefaults} size={16} /> },
                { value: "light", label: t("settings.light"), icon: <Sun {...iconDefaults} size={16} /> },
                { value: "dark", label: t("settings.dark"), icon: <Moon {...iconDefaults} size={16} /> },
              ]}
            />
            <Choice
              model={model}
              name="language"
              options={[
                { value: "system", label: t("settings.system") },
                { value: "zh-CN", label: t("settings.chinese") },
                { value: "en", label: t("settings.english") },
              ]}
            />
          </section>
          <section className="settings-section settings-startup" aria-labelledby="settings-startup-title">
            <h2 id="settings-startup-title">{t("settings.startup")}</h2>
            <SwitchRow
              model={model}
              name="loginEnabled"
              value={loginEnabled}
              help={t("settings.loginEnabledHelp")}
              error={model.errors.loginEnabled ?? model.snapshot?.loginError ?? undefined}
            />
            {loginEnabled === true && (
              <SwitchRow
                model={model}
                name="hideOnLogin"
                nested
                value={preferences.hideOnLogin}
                help={t("settings.hideOnLoginHelp")}
                error={model.errors.hideOnLogin}
              />
            )}
            <SwitchRow
              model={model}
              name="showTray"
              value={preferences.showTray}
              help={t(platform === "macos" ? "settings.showTrayMacHelp" : "settings.showTrayHelp")}
              error={model.errors.showTray}
            />
            <SwitchRow
              model={model}
              name="keepRunning"
              value={preferences.keepRunning}
              help={t("settings.keepRunningHelp")}
              error={model.errors.keepRunning}
            />
          </section>
          <AgentInvocation model={model} />
          <section className="settings-section settings-privacy" aria-labelledby="settings-privacy-title">
            <h2 id="settings-privacy-title">{t("settings.privacy")}</h2>
            <SwitchRow
              model={model}
              name="analyticsConsent"
              value={consent === undefined ? null : consent === "granted"}
              checkedValue={consent === "granted"}
              help={t("settings.analyticsConsentHelp")}
              error={model.errors.analyticsConsent}
              onToggle={() => void model.change("analyticsConsent", consent === "granted" ? "denied" : "granted")}
            />
          </section>
          {backupSection}
        </>
      )}
      {model.product && <About model={model} />}
      <footer className="settings-footer">
        <span>{t("settings.autoSave")}</span>
        <span className="settings-save-status" role="status">
          {model.pending.size > 0 ? t("settings.saving") : model.saved ? t("settings.saved") : ""}
        </span>
      </footer>
    </main>
  );
}
