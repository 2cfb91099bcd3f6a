// The Subagents page: the library of subagents, one subagent's details with its installations,
// the editor, deletion, and the requests whose outcome is not confirmed yet. Every change is a
// request kept by the page's request tracker until the back end confirms it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ModalDialog, PageHeader, PageQueryStatus, usePageQuery, type SearchInputHandle } from "../../components";
import type { Release, ShellEvent } from "../../bridge/shell";
import { addBundle } from "../../i18n/store";
import { messages, withDetail } from "../../i18n/messages";
import { useNavigationGuard } from "../../shell/contributions";
import { useLocationHash } from "../../shell/routes";
import { SubagentCommandRunner } from "./commandRunner";
import { DeleteDialog } from "./DeleteDialog";
import { DetailView } from "./DetailView";
import { draftOf, hasInvalidField, hasUnsavedChanges, validate, type Draft } from "./editorModel";
import { LibraryView } from "./LibraryView";
import { agentName, subagentErrorCode, type SubagentAction, type SubagentView, type SubagentsSnapshot } from "./model";
import { RecoveryPanel, RequestNotices } from "./RequestNotices";
import { SubagentRequestTracker, type SubagentRequestApi } from "./requestTracker";
import { SubagentEditor, type DescriptionApi } from "./SubagentEditor";
import { subagentsTexts } from "./subagents.texts";
import { useObservable } from "./useObservable";
import "./subagents.css";

addBundle(subagentsTexts);

export interface SubagentsApi extends SubagentRequestApi, DescriptionApi {
  snapshot(): Promise<SubagentsSnapshot>;
  recover?: () => Promise<unknown>;
  subscribe(handler: (message: ShellEvent) => void): Promise<Release>;
}

interface EditorState {
  original: SubagentView | undefined;
  draft: Draft;
  opening: number;
}

interface Remembered {
  element: Element | null;
  scroll: number;
}

/** The subagent a `#subagents?edit=` or `#subagents?view=` link names, with its query text. */
function readLink(hash: string): { query: string; id: string; edit: boolean } | null {
  const fragment = hash.startsWith("#") ? hash.slice(1) : hash;
  const cut = fragment.indexOf("?");
  if (cut < 0 || fragment.slice(0, cut) !== "subagents") return null;
  const query = fragment.slice(cut + 1);
  const parameters = new URLSearchParams(query);
  const edit = parameters.get("edit");
  const id = edit ?? parameters.get("view");
  return id ? { query, id, edit: edit !== null } : null;
}

export default function SubagentsPage({ api }: { api: SubagentsApi }) {
  const { t } = useTranslation();
  const tracker = useMemo(() => new SubagentRequestTracker(api), [api]);
  const runner = useMemo(() => new SubagentCommandRunner(tracker), [tracker]);
  const runnerState = useObservable(runner);
  useEffect(() => {
    void tracker.checkAll();
  }, [tracker]);

  const query = usePageQuery<SubagentsSnapshot>({
    query: () => api.snapshot(),
    subscribe: (invalidate) => api.subscribe(() => invalidate()),
    errorCode: subagentErrorCode,
  });
  const { snapshot, phase } = query;
  const reload = query.refresh;
  const loading = phase === "initial-loading" || phase === "refreshing";
  const errored = phase === "initial-error" || phase === "refresh-error";

  const [search, setSearch] = useState("");
  const [detail, setDetail] = useState<string | undefined>(undefined);
  const [editor, setEditor] = useState<EditorState | undefined>(undefined);
  const [deletion, setDeletion] = useState<SubagentView | undefined>(undefined);
  const [leave, setLeave] = useState<{ continuation: () => void } | null>(null);
  const searchRef = useRef<SearchInputHandle>(null);
  const continueEditing = useRef<HTMLButtonElement>(null);

  // --- focus and scroll memory ------------------------------------------------------------
  const memory = useRef<Record<"detail" | "editor", Remembered | undefined>>({ detail: undefined, editor: undefined });
  const remember = (key: "detail" | "editor") => {
    memory.current[key] = { element: document.activeElement, scroll: window.scrollY };
  };
  const restore = (key: "detail" | "editor") => {
    const saved = memory.current[key];
    memory.current[key] = undefined;
    requestAnimationFrame(() => {
      const element = saved?.element;
      if (element instanceof HTMLElement && element.isConnected && !element.closest("[hidden]")) {
        element.focus({ preventScroll: true });
      } else {
        try {
          searchRef.current?.input().focus({ preventScroll: true });
        } catch {
          // The library's search field is not in the document yet.
        }
      }
      if (saved && window.scrollY !== saved.scroll) window.scrollTo(0, saved.scroll);
    });
  };

  const openDetail = useCallback((view: SubagentView) => {
    remember("detail");
    setDetail(view.subagent.id);
  }, []);
  const closeDetail = () => {
    setDetail(undefined);
    restore("detail");
  };
  const edit = useCallback((view?: SubagentView) => {
    remember("editor");
    setEditor((previous) => ({ original: view, draft: draftOf(view), opening: (previous?.opening ?? 0) + 1 }));
  }, []);
  const closeEditor = () => {
    setEditor(undefined);
    restore("editor");
  };

  // --- the editor's validation, saving and the leave rule ----------------------------------
  const validation = useMemo(() => (editor ? validate(editor.draft, editor.original, snapshot) : undefined), [editor, snapshot]);
  const unsaved = editor !== undefined && validation !== undefined && hasUnsavedChanges(editor.draft, editor.original, validation);
  const editedNow = editor?.original ? snapshot?.subagents.find((view) => view.subagent.id === editor.original!.subagent.id) : undefined;
  const editedAgentIds = editedNow?.agentIds ?? editor?.original?.agentIds ?? [];

  const save = async (): Promise<boolean> => {
    if (!editor || !validation || loading || errored || hasInvalidField(validation)) return false;
    const { original, draft } = editor;
    const fields = { name: draft.name, description: draft.description, rolePrompt: draft.rolePrompt, memberNames: [...draft.memberNames] };
    const action: SubagentAction = original
      ? { kind: "save", subagentId: original.subagent.id, revision: original.subagent.revision, ...fields }
      : { kind: "create", ...fields };
    const result = await runner.save(action, original ? editedAgentIds : []);
    await reload().catch(() => undefined);
    if (!result) return false;
    closeEditor();
    return true;
  };

  const navigate = (continuation: () => void) => {
    if (runner.getSnapshot().busy) return;
    if (unsaved) setLeave({ continuation });
    else continuation();
  };
  const latestNavigate = useRef(navigate);
  latestNavigate.current = navigate;
  useNavigationGuard(useCallback((proceed: () => void) => latestNavigate.current(proceed), []));

  const finishLeave = async (choice: "save" | "discard") => {
    const held = leave;
    if (!held) return;
    if (choice === "discard") {
      setLeave(null);
      closeEditor();
      held.continuation();
      return;
    }
    if (await save()) {
      setLeave(null);
      held.continuation();
    } else {
      requestAnimationFrame(() => continueEditing.current?.focus());
    }
  };

  // --- deep links ---------------------------------------------------------------------------
  const hash = useLocationHash();
  const link = readLink(hash);
  const [handledQuery, setHandledQuery] = useState<string | null>(null);
  const linkedView = link && snapshot ? snapshot.subagents.find((view) => view.subagent.id === link.id) : undefined;
  useEffect(() => {
    if (!link || !linkedView || handledQuery === link.query) return;
    setHandledQuery(link.query);
    queueMicrotask(() => (link.edit ? edit(linkedView) : openDetail(linkedView)));
  }, [link, linkedView, handledQuery, edit, openDetail]);
  const linkMissing = link !== null && snapshot !== undefined && linkedView === undefined && handledQuery !== link.query;

  // --- views ------------------------------------------------------------------------------------
  const detailView = detail ? snapshot?.subagents.find((view) => view.subagent.id === detail) : undefined;
  useEffect(() => {
    if (detail && snapshot && !detailView) setDetail(undefined);
  }, [detail, snapshot, detailView]);
  const deletionShown =
    deletion !== undefined && !loading && !errored && snapshot?.subagents.some((view) => view.subagent.id === deletion.subagent.id);
  const editorBusy = runnerState.busy || loading || errored;

  return (
    <main className="page-canvas subagents-page">
      <PageHeader title={t("subagents.title")} description={t("subagents.subtitle")} />
      {linkMissing && (
        <p className="app-error subagent-link-alert" role="alert">
          {messages.subagents("subagent_not_found")}
        </p>
      )}
      <PageQueryStatus
        phase={phase}
        error={query.error}
        errorMessage={query.error ? messages.subagents(query.error) : undefined}
        labels={{ loading: t("subagents.loading"), refreshing: t("subagents.refreshing"), slow: t("subagents.slowRefresh"), retry: t("subagents.retry") }}
        onRetry={() => void reload()}
      />
      {snapshot && (
        <>
          <LibraryView
            snapshot={snapshot}
            search={search}
            onSearch={setSearch}
            searchRef={searchRef}
            hidden={editor !== undefined || detailView !== undefined}
            onCreate={() => edit(undefined)}
            onOpen={openDetail}
            onEdit={(view) => edit(view)}
            onDelete={setDeletion}
          />
          {detailView && (
            <DetailView
              view={detailView}
              snapshot={snapshot}
              tracker={tracker}
              unavailable={loading || errored}
              hidden={editor !== undefined}
              onBack={closeDetail}
              onEdit={() => edit(detailView)}
              onDelete={() => setDeletion(detailView)}
              reload={reload}
            />
          )}
          {editor && validation && (
            <SubagentEditor
              key={editor.opening}
              editing={editor.original}
              draft={editor.draft}
              onDraft={(draft) => setEditor((current) => (current ? { ...current, draft } : current))}
              validation={validation}
              busy={editorBusy}
              error={runnerState.error}
              errorDetail={runnerState.detail}
              installedNames={editor.original ? editedAgentIds.map((id) => agentName(snapshot, id)) : []}
              api={api}
              onSave={() => void save()}
              onLeave={() => navigate(closeEditor)}
            />
          )}
        </>
      )}
      {deletionShown && snapshot && (
        <DeleteDialog
          view={deletion}
          snapshot={snapshot}
          tracker={tracker}
          onClose={() => setDeletion(undefined)}
          onDeleted={() => {
            setDeletion(undefined);
            setDetail(undefined);
            void reload();
          }}
        />
      )}
      <ModalDialog
        open={leave !== null}
        onClose={() => {
          if (!runner.getSnapshot().busy) setLeave(null);
        }}
        role="alertdialog"
        className="subagent-dialog"
        labelledBy="subagent-leave-title"
      >
        <h2 id="subagent-leave-title">{t("subagents.leaveTitle")}</h2>
        <p>{t("subagents.leaveHelp")}</p>
        {runnerState.error && (
          <p className="app-error" role="alert">
            {withDetail(messages.subagents(runnerState.error), { detail: runnerState.detail })}
          </p>
        )}
        <footer className="dialog-actions">
          <button ref={continueEditing} type="button" className="button secondary" disabled={runnerState.busy} onClick={() => setLeave(null)}>
            {t("subagents.continueEditing")}
          </button>
          <button type="button" className="button secondary" disabled={runnerState.busy} onClick={() => void finishLeave("discard")}>
            {t("subagents.discard")}
          </button>
          <button
            type="button"
            className="button primary"
            disabled={runnerState.busy || (validation !== undefined && hasInvalidField(validation))}
            onClick={() => void finishLeave("save")}
          >
            {t("subagents.save")}
          </button>
        </footer>
      </ModalDialog>
      {snapshot && snapshot.storageIssues.length > 0 && <RecoveryPanel recover={api.recover} tracker={tracker} reload={reload} />}
      <RequestNotices tracker={tracker} reload={reload} />
    </main>
  );
}
