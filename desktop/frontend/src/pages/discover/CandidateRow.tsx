// A Skill candidate: its checkbox, name, path copy, conflict status, description and the
// three-way management decision.
import { memo, useEffect, useId, useRef, useState } from "react";
import {
  AnchoredTooltip,
  Check,
  ContentComparison,
  LoaderCircle,
  StatusPopover,
  iconDefaults,
  type ComparisonRecord,
} from "../../components";
import { messages } from "../../i18n/messages";
import { translate } from "../../i18n/store";
import { CandidateDescription } from "./CandidateDescription";
import type { DisplayItem, DisplaySource } from "./displayList";
import { discoveryError } from "./feedback";
import { useDiscoverPage } from "./pageModel";
import { hasCapability, isUnavailable } from "./providers";

const refreshCodes = new Set(["candidate_missing", "stale_candidate", "git_cache_unavailable", "network"]);
const decisions = [
  { value: "pending", key: "discovery.pending" },
  { value: "managed", key: "discovery.add" },
  { value: "ignored", key: "discovery.ignore" },
];

// Kept while its candidate, source and the page stay the same (a scrolled list re-renders its rows).
// The list may hand its elements to another candidate: the parts that hold state of their own are
// keyed by the candidate, so that none of it passes on.
export const CandidateRow = memo(function CandidateRow({ item, source }: { item: DisplayItem; source: DisplaySource }) {
  const t = translate;
  const page = useDiscoverPage();
  const provider = page.providers.get(item.originSourceId ? (source.members.find((m) => m.id === item.originSourceId)?.providerId ?? source.providerId) : source.providerId);
  const tabProvider = page.providers.get(provider?.displayGroup ?? provider?.id ?? "");
  const unavailable = isUnavailable(provider) || isUnavailable(tabProvider);
  const selected = page.selection.has(item.id);
  const addBlocked = unavailable || item.contentReadIssue !== undefined || item.conflict !== undefined || item.nameConflict;
  return (
    <div
      className={selected ? "item-row is-selected" : "item-row"}
      data-testid={`item-${item.id}`}
      data-candidate-id={item.id}
      tabIndex={-1}
    >
      <input
        type="checkbox"
        aria-label={t("discovery.select", { name: item.name })}
        checked={selected}
        onChange={() => page.select([item.id], !selected)}
      />
      <span className="file-mark item-icon" aria-hidden="true" />
      <div className="item-summary">
        <div className="item-title">
          <CandidateName key={`name:${item.id}`} name={item.name} />
          {hasCapability(provider, "local_directory") && <PathCopyButton key={`copy:${item.id}`} item={item} disabled={page.pageBusy || unavailable} />}
          <ConflictStatus key={`conflict:${item.id}`} item={item} unavailable={unavailable} />
        </div>
        {item.description !== undefined && (
          <CandidateDescription key={`description:${item.id}`} item={item} providerUnavailable={unavailable} compact={hasCapability(provider, "description_input")} />
        )}
        {item.contentReadIssue && <ReadIssueLine key={`issue:${item.id}`} item={item} source={source} />}
      </div>
      <div className="item-decision" role="radiogroup" aria-label={t("discovery.decision")}>
        {decisions.map((option) => {
          const active = item.decision === option.value;
          const disabled = page.pageBusy || (option.value === "managed" && addBlocked);
          const classes = ["decision-segment", active ? `is-active is-${option.value}` : "", disabled ? "is-disabled" : ""];
          return (
            <label key={option.value} className={classes.filter(Boolean).join(" ")}>
              <input
                type="radio"
                name={`decision-${item.id}`}
                value={option.value}
                checked={active}
                disabled={disabled}
                onChange={() => page.decide(item, option.value)}
              />
              <span>{t(option.key)}</span>
            </label>
          );
        })}
      </div>
    </div>
  );
});

/** The name, cut with an ellipsis; a cut name shows whole in a tooltip on hover, focus, click, Enter or Space. */
function CandidateName({ name }: { name: string }) {
  const element = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState(false);
  const tooltipId = `candidate-name-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const cut = () => !!element.current && element.current.scrollWidth > element.current.clientWidth;
  const show = () => setShown(cut());
  useEffect(() => {
    if (!shown) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!element.current?.contains(event.target as Node)) setShown(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setShown(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [shown]);
  return (
    <>
      <span
        ref={element}
        className="item-name"
        tabIndex={0}
        aria-describedby={shown ? tooltipId : undefined}
        onPointerEnter={show}
        onPointerLeave={() => setShown(false)}
        onFocus={show}
        onBlur={() => setShown(false)}
        onClick={show}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            show();
          }
        }}
      >
        {name}
      </span>
      <AnchoredTooltip id={tooltipId} anchor={shown ? element.current : null}>
        {name}
      </AnchoredTooltip>
    </>
  );
}

function ReadIssueLine({ item, source }: { item: DisplayItem; source: DisplaySource }) {
  const t = translate;
  const page = useDiscoverPage();
  const [checking, setChecking] = useState(false);
  const issue = item.contentReadIssue!;
  const busy = page.pageBusy || page.isSourceBusy(source);
  return (
    <div className="candidate-read-issue" role="alert">
      <span>{messages.contentReadIssue(issue.code)}</span>
      {issue.retryable &&
        (refreshCodes.has(issue.code) ? (
          <button type="button" className="link-button" disabled={busy} onClick={() => page.refreshSource(source)}>
            {t("discovery.refreshSourceAction")}
          </button>
        ) : (
          <button
            type="button"
            className="link-button"
            disabled={busy || checking}
            onClick={() => {
              setChecking(true);
              void page.reload().finally(() => setChecking(false));
            }}
          >
            {t("discovery.retryContentRead")}
          </button>
        ))}
    </div>
  );
}

function PathCopyButton({ item, disabled }: { item: DisplayItem; disabled: boolean }) {
  const t = translate;
  const page = useDiscoverPage();
  const [state, setState] = useState<"idle" | "busy" | "copied" | "failed">("idle");
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    if (state !== "copied") return;
    const timer = window.setTimeout(() => alive.current && setState("idle"), 3000);
    return () => window.clearTimeout(timer);
  }, [state]);
  const copy = async () => {
    setState("busy");
    try {
      const prepared = (await page.prepareSourceDirectory(item.originSourceId, item.id)) as { path?: unknown } | null;
      if (typeof prepared?.path !== "string") throw new Error("no path");
      await navigator.clipboard.writeText(prepared.path);
      if (alive.current) setState("copied");
    } catch {
      if (alive.current) setState("failed");
    }
  };
  return (
    <span className="skill-path-copy">
      <button
        type="button"
        className="skill-path-copy-button"
        aria-label={state === "busy" ? t("discovery.preparingPath") : t("discovery.copySkillPath", { name: item.name })}
        title={t("discovery.copySkillPath", { name: item.name })}
        disabled={disabled || state === "busy"}
        onClick={() => void copy()}
      >
        {state === "busy" ? (
          <LoaderCircle {...iconDefaults} size={14} className="spin" />
        ) : state === "copied" ? (
          <Check {...iconDefaults} size={14} />
        ) : (
          <span className="copy-mark" aria-hidden="true" />
        )}
      </button>
      {state === "copied" && (
        <span className="visually-hidden" role="status">
          {t("discovery.pathCopied")}
        </span>
      )}
      {state === "failed" && (
        <span className="skill-path-copy-error" role="alert">
          {t("discovery.pathCopyFailed")}
        </span>
      )}
    </span>
  );
}

function ConflictStatus({ item, unavailable }: { item: DisplayItem; unavailable: boolean }) {
  const t = translate;
  const page = useDiscoverPage();
  const presented = page.presentingItemId === item.id;
  const [mode, setMode] = useState<"actions" | "rename">("actions");
  const [name, setName] = useState("");
  const [resolving, setResolving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [closeSignal, setCloseSignal] = useState(0);
  const resolvingRef = useRef(false);
  const relation = item.conflict?.relation;
  if (relation === "same" && !presented) {
    return (
      <span className="candidate-conflict is-same">
        {t("discovery.skillConflictSame")}{" "}
        <a href={`#skills?view=${encodeURIComponent(item.conflict!.existing.id)}`}>{t("discovery.viewExistingSkill")}</a>
      </span>
    );
  }
  if (relation !== "different" && !presented) return null;
  const label = t("discovery.skillConflictDifferent");
  const resolve = async (resolution: "use_current" | "rename") => {
    if (resolvingRef.current) return;
    resolvingRef.current = true;
    setResolving(true);
    setError(null);
    try {
      await page.resolveConflict(item, resolution, resolution === "rename" ? name.trim() : undefined);
      setMode("actions");
      setName("");
      setCloseSignal((signal) => signal + 1);
    } catch (failure) {
      setError(discoveryError(failure));
    } finally {
      resolvingRef.current = false;
      setResolving(false);
    }
  };
  return (
    <span className="candidate-conflict is-different">
      <StatusPopover
        label={label}
        tone="warning"
        disabled={(page.pageBusy && !presented) || unavailable || item.contentReadIssue !== undefined}
        dismissable={!resolving}
        closeSignal={closeSignal}
        autoFocus={presented}
        onClose={() => {
          if (!resolvingRef.current) page.conflictClosed(item.id);
        }}
      >
        <div className="conflict-popover">
          <p className="conflict-summary">{label}</p>
          {mode === "actions" ? (
            <div className="conflict-actions">
              <button type="button" className="conflict-action" disabled={resolving} onClick={() => void resolve("use_current")}>
                <strong>{resolving ? t("discovery.submitting") : t("discovery.useCurrent")}</strong>
                <small>{t("discovery.useCurrentEffect")}</small>
              </button>
              <button type="button" className="conflict-action" disabled={resolving} onClick={() => setMode("rename")}>
                <strong>{t("discovery.renameAndAdd")}</strong>
                <small>{t("discovery.renameEffect")}</small>
              </button>
            </div>
          ) : (
            <form
              className="conflict-rename"
              onSubmit={(event) => {
                event.preventDefault();
                if (name.trim() !== "") void resolve("rename");
              }}
            >
              <label>
                <span>{t("discovery.renameNewSkill")}</span>
                <input autoFocus value={name} disabled={resolving} onChange={(event) => setName(event.target.value)} />
              </label>
              <div className="dialog-actions">
                <button type="button" className="button secondary" disabled={resolving} onClick={() => setMode("actions")}>
                  {t("discovery.cancel")}
                </button>
                <button type="submit" className="button primary" disabled={resolving || name.trim() === ""}>
                  {resolving ? t("discovery.submitting") : t("discovery.renameAndAdd")}
                </button>
              </div>
            </form>
          )}
          {error && (
            <p className="conflict-error" role="alert">
              {error}
            </p>
          )}
          <ContentComparison load={() => page.compareContent(item.id) as Promise<ComparisonRecord>} />
        </div>
      </StatusPopover>
    </span>
  );
}
