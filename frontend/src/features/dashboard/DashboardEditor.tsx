// The Dashboards tab of Settings: a working copy of the saved dashboard edited section by section, a
// suggested starting point, and Save, which replaces the stored document. Until the stored document has
// been read nothing can be edited or saved, so a document that failed to load is never saved over.
import { useQueryClient } from "@tanstack/react-query";
import { Loader2, Plus, Save, Wand2 } from "lucide-react";
import { useState } from "react";
import { saveDashboardConfig, suggestDashboardConfig, type DashboardConfig } from "../../bridge/dashboard";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { reportFailure } from "../../ui/failure";
import { DASHBOARD_CONFIG_KEY, refreshDashboard, useDashboardConfig, useDashboardFields } from "./hooks";
import { newId, newSection, suggestOutcome } from "./model";
import { SectionCard } from "./SectionCard";
import "./dashboard.css";

const EMPTY: DashboardConfig = { sections: [] };

export function DashboardEditor() {
  const queryClient = useQueryClient();
  const config = useDashboardConfig();
  const fields = useDashboardFields();
  const pools = fields.data ?? [];
  // While nothing is changed the working copy is the saved document, whenever that loads.
  const [draft, setDraft] = useState<DashboardConfig>(EMPTY);
  const [changed, setChanged] = useState(false);
  const [suggesting, setSuggesting] = useState(false);
  const [saving, setSaving] = useState(false);
  // A failed re-read keeps the document read before; only a document never read (or dropped after a pool
  // delete, until it is read again) holds the editor back.
  const loaded = config.data !== undefined;
  const working = changed ? draft : (config.data ?? EMPTY);

  const edit = (next: DashboardConfig) => {
    setDraft(next);
    setChanged(true);
  };

  const suggest = async () => {
    if (!loaded) return;
    setSuggesting(true);
    try {
      const outcome = suggestOutcome(working, changed, await suggestDashboardConfig());
      setDraft(outcome.config);
      setChanged(outcome.changed);
      if (outcome.tone === "success") notify.success(outcome.notice);
      else notify.info(outcome.notice);
    } catch (err) {
      reportFailure("Couldn't build a starting dashboard", err);
    } finally {
      setSuggesting(false);
    }
  };

  const save = async () => {
    if (!loaded) return;
    setSaving(true);
    const sent = working;
    try {
      await saveDashboardConfig(sent);
      // The saved copy stands in for the document until it is read again, so the editor does not show
      // the old one in between.
      queryClient.setQueryData(DASHBOARD_CONFIG_KEY, sent);
      setChanged(false);
      void refreshDashboard(queryClient);
    } catch (err) {
      reportFailure("Couldn't save the dashboard", err);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="dash-editor">
      <div className="row-between dash-editor-head">
        <div>
          <h2 className="tab-heading">Dashboards</h2>
          <p className="muted">
            Build the metrics shown on the Sales Data home page. Figures are computed from your data pools, so
            they match what the Assistant sees - not Salesforce grand totals.
          </p>
        </div>
        <span className="button-row">
          <button
            type="button"
            className="btn"
            disabled={!loaded || suggesting}
            onClick={() => void suggest()}
          >
            {suggesting ? (
              <Loader2 size={14} className="spin" aria-hidden="true" />
            ) : (
              <Wand2 size={14} aria-hidden="true" />
            )}
            Suggest
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={!loaded || !changed || saving}
            onClick={() => void save()}
          >
            {saving ? (
              <Loader2 size={14} className="spin" aria-hidden="true" />
            ) : (
              <Save size={14} aria-hidden="true" />
            )}
            Save
          </button>
        </span>
      </div>
      {!loaded && config.isError ? (
        <div className="card dash-load-failed" role="alert">
          <p className="text-danger">Couldn't read the saved dashboard: {errorText(config.error)}</p>
          <p className="muted small">
            Nothing can be changed until it is read, so your saved metrics stay as they are.
          </p>
          <button type="button" className="btn" onClick={() => void config.refetch()}>
            Try again
          </button>
        </div>
      ) : null}
      {!loaded && !config.isError ? <p className="muted">Reading the saved dashboard…</p> : null}
      {fields.data && pools.length === 0 ? (
        <p className="card dash-no-pools muted">
          You have no data pools yet. Metrics are computed from pools - create one from Search CRM first, then
          build a dashboard here.
        </p>
      ) : null}
      {loaded
        ? working.sections.map((section, at) => (
            <SectionCard
              // Ids are not checked for uniqueness, so the position keeps keys apart.
              key={`${at}-${section.id}`}
              config={working}
              sectionAt={at}
              fields={pools}
              onChange={edit}
            />
          ))
        : null}
      {loaded ? (
        <div>
          <button
            type="button"
            className="btn"
            onClick={() => edit({ sections: [...working.sections, newSection(newId("section"))] })}
          >
            <Plus size={14} aria-hidden="true" /> Add section
          </button>
        </div>
      ) : null}
    </div>
  );
}
