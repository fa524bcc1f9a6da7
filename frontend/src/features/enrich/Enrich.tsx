// The Enrich tab: pick an org, an object, the field holding each record's website and a picklist to fill;
// count, confirm and start a run, follow and stop it, then review its proposals and other outcomes.
import { Loader2, Sparkles, Square } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import type { EnrichmentMode } from "../../bridge/enrichment";
import { enrichmentProgressStore } from "../../stores/frame";
import { useOrgStats } from "../connections/hooks";
import { useDescribe, useSobjects, useUsableConnections } from "../data/hooks";
import { OrgObjectPicker } from "../manage/OrgObjectPicker";
import { ConfirmRunDialog } from "./ConfirmRunDialog";
import { stopRun, useEnrichmentResults, useReviewActions, useStartRun } from "./hooks";
import {
  defaultObject,
  defaultTargetField,
  defaultUrlField,
  emptyText,
  fieldGroups,
  OFFERED_OBJECTS,
  offeredObjects,
  outcomeGroups,
  readSummary,
  summaryLine,
  toggleGroup,
  toggleSelection,
} from "./model";
import { OtherOutcomes } from "./OtherOutcomes";
import { ProgressBars } from "./ProgressBars";
import { ProposalTable } from "./ProposalTable";
import "./enrich.css";

export function Enrich() {
  const connections = useUsableConnections();
  const run = enrichmentProgressStore();
  const [connectionId, setConnectionId] = useState("");
  const [objectName, setObjectName] = useState("");
  const [objectsOpen, setObjectsOpen] = useState(false);
  const [urlField, setUrlField] = useState("");
  const [targetField, setTargetField] = useState("");
  const [mode, setMode] = useState<EnrichmentMode>("blanks");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [openGroup, setOpenGroup] = useState<string | null>(null);

  // The connection: the first usable one until the user (or a run's scope) chooses.
  useEffect(() => {
    if (connectionId === "" || !connections.some((c) => c.id === connectionId)) {
      const first = connections[0]?.id ?? "";
      if (first !== connectionId) setConnectionId(first);
    }
  }, [connections, connectionId]);

  const sobjects = useSobjects(connectionId);
  const offered = useMemo(() => offeredObjects(sobjects.data ?? []), [sobjects.data]);
  useEffect(() => {
    if (objectName === "" && sobjects.data) setObjectName(defaultObject(sobjects.data.map((o) => o.name)));
  }, [objectName, sobjects.data]);

  // A run started here earlier brings back its connection, object and target field.
  const scope = run.scope;
  useEffect(() => {
    if (!scope) return;
    setConnectionId((c) => (c === scope.connectionId ? c : scope.connectionId));
    setObjectName((o) => (o === scope.objectName ? o : scope.objectName));
    setTargetField((t) => (t === scope.targetField ? t : scope.targetField));
  }, [scope]);

  const describe = useDescribe(connectionId, objectName);
  const groups = useMemo(() => fieldGroups(describe.data?.fields ?? []), [describe.data]);
  useEffect(() => {
    if (urlField === "" && describe.data) {
      const chosen = defaultUrlField(groups);
      if (chosen !== "") setUrlField(chosen);
    }
    if (targetField === "" && groups.picklists.length > 0) setTargetField(defaultTargetField(groups));
  }, [groups, describe.data, urlField, targetField]);

  const { proposals, results, reload } = useEnrichmentResults(connectionId, objectName, targetField);
  useEffect(() => setSelected(new Set(proposals.map((p) => p.id))), [proposals]);
  const others = useMemo(() => outcomeGroups(results), [results]);

  const starter = useStartRun();
  const review = useReviewActions(connectionId, objectName, targetField, reload);
  const stats = useOrgStats(starter.confirm ? connectionId : null);

  const chooseConnection = (id: string) => {
    setConnectionId(id);
    setObjectName("");
    setUrlField("");
    setTargetField("");
  };
  const chooseObject = (name: string) => {
    if (name === objectName) return;
    setObjectName(name);
    setUrlField("");
    setTargetField("");
  };

  const request = { connectionId, objectName, urlField, targetField, mode };
  const canEnrich =
    connectionId !== "" && objectName !== "" && urlField !== "" && targetField !== "" && !starter.counting;
  const noTextField = groups.urlFields.length === 0 && groups.textFields.length === 0;
  const summary = run.summary ? readSummary(run.summary) : null;
  const selectedIds = proposals.filter((p) => selected.has(p.id)).map((p) => p.id);

  return (
    <div className="enrich">
      <div className="enrich-pickers card">
        <OrgObjectPicker
          connections={connections}
          connectionId={connectionId}
          onConnection={chooseConnection}
          objects={offered}
          allowed={OFFERED_OBJECTS}
          objectName={objectName}
          onObject={chooseObject}
          open={objectsOpen}
          onOpen={setObjectsOpen}
          disabled={run.running}
        />
        <label className="picker-field">
          <span className="picker-label">Source URL field</span>
          <select
            className="select select-sm"
            value={urlField}
            disabled={run.running}
            onChange={(e) => setUrlField(e.target.value)}
          >
            <option value="">{noTextField ? "No text field to crawl" : "Select a field…"}</option>
            {groups.urlFields.length > 0 && (
              <optgroup label="URL fields">
                {groups.urlFields.map((f) => (
                  <option key={f.name} value={f.name}>
                    {f.label}
                  </option>
                ))}
              </optgroup>
            )}
            {groups.textFields.length > 0 && (
              <optgroup label="Text fields (may contain a URL)">
                {groups.textFields.map((f) => (
                  <option key={f.name} value={f.name}>
                    {f.label}
                  </option>
                ))}
              </optgroup>
            )}
          </select>
        </label>
        <label className="picker-field">
          <span className="picker-label">Field to populate</span>
          <select
            className="select select-sm"
            value={targetField}
            disabled={run.running}
            onChange={(e) => setTargetField(e.target.value)}
          >
            {groups.picklists.length === 0 && <option value="">No picklist field</option>}
            {groups.picklists.map((f) => (
              <option key={f.name} value={f.name}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
        <label className="picker-field">
          <span className="picker-label">Records</span>
          <select
            className="select select-sm"
            value={mode}
            disabled={run.running}
            onChange={(e) => setMode(e.target.value as EnrichmentMode)}
          >
            <option value="blanks">Only blank fields</option>
            <option value="all">Review populated too</option>
          </select>
        </label>
        {run.running ? (
          <button type="button" className="btn enrich-go" onClick={stopRun}>
            <Square size={14} aria-hidden="true" />
            Stop
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-primary enrich-go"
            disabled={!canEnrich}
            onClick={() => void starter.countThenStart(request)}
          >
            {starter.counting ? (
              <Loader2 size={14} className="spin" aria-hidden="true" />
            ) : (
              <Sparkles size={14} aria-hidden="true" />
            )}
            Enrich
          </button>
        )}
      </div>

      {run.running && <ProgressBars crawl={run.crawl} progress={run.progress} />}
      {summary && !run.running && <p className="enrich-summary">{summaryLine(summary)}</p>}

      {proposals.length > 0 && (
        <ProposalTable
          proposals={proposals}
          selected={selected}
          onToggle={(id) => setSelected((s) => toggleSelection(s, id))}
          onReject={() => void review.reject(selectedIds)}
          onApply={() => void review.apply(selectedIds)}
          rejecting={review.rejecting}
          applying={review.applying}
        />
      )}
      {others.length > 0 && (
        <OtherOutcomes
          groups={others}
          open={openGroup}
          onToggle={(o) => setOpenGroup((g) => toggleGroup(g, o))}
        />
      )}
      {proposals.length === 0 && others.length === 0 && (
        <p className="enrich-empty muted card">{emptyText(objectName !== "")}</p>
      )}

      {starter.confirm && (
        <ConfirmRunDialog
          candidates={starter.confirm.candidates}
          dailyRemaining={stats.data?.daily_api_remaining}
          dailyMax={stats.data?.daily_api_max}
          onCancel={starter.closeConfirm}
          onConfirm={() => void starter.start(starter.confirm!.request)}
        />
      )}
    </div>
  );
}
