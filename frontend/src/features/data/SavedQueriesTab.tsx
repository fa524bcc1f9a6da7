// Settings → Saved Queries: tick saved queries and export them as a bundle for a team, or import a
// colleague's bundle into the library; rename or delete a query of the library.
import { useQueryClient } from "@tanstack/react-query";
import { Download, Loader2, Pencil, Star, Trash2, Upload, Users } from "lucide-react";
import { useState } from "react";
import {
  deleteSavedQuery,
  exportSavedQueriesToFile,
  importSavedQueriesFromFile,
  type SavedQuery,
  type SavedQueryImportSummary,
  updateSavedQuery,
} from "../../bridge/data";
import { openPath, savePath } from "../../bridge/dialogs";
import { notify } from "../../lib/notify";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { IconButton } from "../../ui/IconButton";
import { NameField } from "../../ui/NameField";
import { reportFailure } from "../../ui/failure";
import { plural } from "../../ui/plural";
import { SAVED_QUERIES_KEY, useSavedQueries } from "./hooks";
import { todayUtc } from "./model";
import { renamedTo } from "./pools/model";
import "./data.css";
import "./search/search.css";
import "./history.css";

const BUNDLE_FILTER = [{ name: "Quorvel query bundle", extensions: ["json"] }];

const queries = (n: number) => plural(n, "query", "queries");

/** The name of one library query, with its rename field and its delete button. */
function QueryName({ query, onDelete }: { query: SavedQuery; onDelete: () => void }) {
  const queryClient = useQueryClient();
  const [editing, setEditing] = useState(false);

  const finish = async (edited: string | null) => {
    setEditing(false);
    const name = edited === null ? null : renamedTo(edited, query.name);
    if (name === null) return;
    try {
      await updateSavedQuery(query.id, name, null, null);
      notify.success(`Query "${name}" renamed`);
    } catch (err) {
      reportFailure("Failed to rename query", err);
    }
    await queryClient.invalidateQueries({ queryKey: SAVED_QUERIES_KEY });
  };

  return (
    <span className="query-name">
      {editing ? (
        <NameField
          name={query.name}
          label="Query name"
          className="input"
          onDone={(edited) => void finish(edited)}
        />
      ) : (
        <span className="list-title">{query.name}</span>
      )}
      <IconButton
        icon={Pencil}
        label={`Rename ${query.name}`}
        title="Rename query"
        onClick={() => setEditing(true)}
      />
      <IconButton
        icon={Trash2}
        label={`Delete ${query.name}`}
        title="Delete query"
        className="icon-btn icon-btn-danger"
        onClick={onDelete}
      />
    </span>
  );
}

/** Shares saved queries: tick the ones meant for a team and export them, or import a colleague's bundle. */
export function SavedQueriesTab() {
  const queryClient = useQueryClient();
  const library = useSavedQueries().data ?? [];
  const [unticked, setUnticked] = useState<Set<string>>(() => new Set());
  const [lastImport, setLastImport] = useState<SavedQueryImportSummary | null>(null);
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);
  const [deleting, setDeleting] = useState<SavedQuery | null>(null);
  const tickedIds = library.filter((q) => !unticked.has(q.id)).map((q) => q.id);
  const d = tickedIds.length;
  const n = library.length;

  const toggle = (id: string) =>
    setUnticked((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const doExport = async () => {
    const path = await savePath({
      defaultPath: `quorvel-queries-${todayUtc()}.json`,
      filters: BUNDLE_FILTER,
    });
    if (!path) return;
    setExporting(true);
    try {
      const written = await exportSavedQueriesToFile(path, tickedIds, true); // savePath asked first
      notify.success(`Exported ${written} saved ${queries(written)} to ${path}`);
    } catch (err) {
      reportFailure("Export failed", err);
    } finally {
      setExporting(false);
    }
  };

  const doImport = async () => {
    const path = await openPath({ filters: BUNDLE_FILTER });
    if (!path) return;
    setLastImport(null);
    setImporting(true);
    try {
      const summary = await importSavedQueriesFromFile(path);
      setLastImport(summary);
      if (summary.imported > 0) notify.success(`Imported ${summary.imported} ${queries(summary.imported)}`);
      else if (summary.skipped_duplicates > 0)
        notify.info("Everything in the file was already in your library");
      void queryClient.invalidateQueries({ queryKey: SAVED_QUERIES_KEY });
    } catch (err) {
      reportFailure("Import failed", err);
    } finally {
      setImporting(false);
    }
  };

  const confirmDelete = async (query: SavedQuery) => {
    setDeleting(null);
    try {
      await deleteSavedQuery(query.id);
      notify.success(`Query "${query.name}" deleted`);
    } catch (err) {
      reportFailure("Failed to delete query", err);
    }
    await queryClient.invalidateQueries({ queryKey: SAVED_QUERIES_KEY });
  };

  return (
    <div className="prefs saved-tab">
      <section className="card pref-section">
        <div className="row-between">
          <div className="summary-line">
            <span className="qa-icon">
              <Star size={18} aria-hidden="true" />
            </span>
            <div>
              <h3>{n === 0 ? "No saved queries yet" : `${n} saved ${queries(n)} in your library`}</h3>
              <p className="muted small">
                Save queries from the Data page first, then export the ones you want to share.
              </p>
            </div>
          </div>
          <div className="button-row">
            <button type="button" className="btn" disabled={importing} onClick={() => void doImport()}>
              {importing ? (
                <Loader2 size={14} className="spin" aria-hidden="true" />
              ) : (
                <Upload size={14} aria-hidden="true" />
              )}
              Import from file
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={d === 0 || exporting}
              onClick={() => void doExport()}
            >
              {exporting ? (
                <Loader2 size={14} className="spin" aria-hidden="true" />
              ) : (
                <Download size={14} aria-hidden="true" />
              )}
              {`Export ${d > 0 ? d : ""} selected`}
            </button>
          </div>
        </div>
      </section>

      {n > 0 ? (
        <section className="card pref-section" aria-label="Queries">
          <div className="row-between">
            <h3>
              Queries{" "}
              <span className="muted small">
                {d} of {n} selected
              </span>
            </h3>
            <span className="button-row">
              <button type="button" className="link-btn" onClick={() => setUnticked(new Set())}>
                All
              </button>
              <button
                type="button"
                className="link-btn"
                onClick={() => setUnticked(new Set(library.map((q) => q.id)))}
              >
                None
              </button>
            </span>
          </div>
          <ul className="plain-list">
            {library.map((q) => (
              <li key={q.id} className="query-row">
                <input
                  type="checkbox"
                  aria-label={`Select ${q.name}`}
                  checked={!unticked.has(q.id)}
                  onChange={() => toggle(q.id)}
                />
                <span>
                  <QueryName query={q} onDelete={() => setDeleting(q)} />
                  {q.object_name ? <span className="muted small block">{q.object_name}</span> : null}
                </span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {deleting ? (
        <ConfirmDialog
          title="Delete saved query?"
          description={
            <>
              <strong>{deleting.name}</strong> will be deleted from your library. This can't be undone.
            </>
          }
          confirmLabel="Delete query"
          onCancel={() => setDeleting(null)}
          onConfirm={() => void confirmDelete(deleting)}
        />
      ) : null}

      {lastImport ? (
        <section className="card pref-section" aria-label="Last import">
          <h3>Last import</h3>
          <p className="small">
            {lastImport.total_in_file} {queries(lastImport.total_in_file)} in the file
          </p>
          {lastImport.imported > 0 ? (
            <p className="small text-success">{lastImport.imported} added to your library</p>
          ) : null}
          {lastImport.renamed > 0 ? (
            <p className="small text-warning">{lastImport.renamed} renamed to avoid name clashes</p>
          ) : null}
          {lastImport.skipped_duplicates > 0 ? (
            <p className="small muted">{lastImport.skipped_duplicates} skipped (already in library)</p>
          ) : null}
        </section>
      ) : null}

      <section className="dashed-box">
        <h3>
          <Users size={15} aria-hidden="true" /> Sharing with your team
        </h3>
        <p className="muted small">
          A sales leader can build a set of standard queries (e.g. "Open Opportunities", "This Quarter's
          Closed Deals"), pick the ones meant for their team, export them, and send the file on. Colleagues
          import the file and get exactly the same queries in their own Quorvel app.
        </p>
      </section>
    </div>
  );
}
