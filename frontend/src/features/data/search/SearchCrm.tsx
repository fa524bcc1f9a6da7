// The Search CRM tab: build a query from an object's fields and filters (or type SOQL), run it against an
// org, look through the records, export them and keep the query as a saved one.
import { useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useLocation, useSearch } from "wouter";
import { executeQuery, saveQuery, updateSavedQuery, type FieldDescribe } from "../../../bridge/data";
import { savePath } from "../../../bridge/dialogs";
import { clearFailureOf, notify } from "../../../lib/notify";
import { readKey, writeKey } from "../../../lib/storage";
import { KEYS } from "../../../stores/defaults";
import { SPREADSHEET_LAYER_AVAILABLE } from "../../../frame/platform";
import { advancedStore } from "../../../stores/prefs";
import { reportFailure, reportSalesforceFailure } from "../../../ui/failure";
import { ReconnectBanner } from "../../../ui/ReconnectBanner";
import { pullLiveAction } from "../../live/actions";
import { useLiveStatus } from "../../live/hooks";
import { exportResultsAction } from "../actions";
import {
  SAVED_QUERIES_KEY,
  useConnectionList,
  useDescribe,
  useSavedQueries,
  useUsableConnections,
  type Connection,
} from "../hooks";
import { actionColumnsFor, todayUtc } from "../model";
import { RelatedDialog } from "../RelatedDialog";
import { ResultsTable } from "../ResultsTable";
import { parseSoql, type BuilderState, type FieldTypes } from "../soql";
import { FieldsColumn } from "./FieldsColumn";
import { FiltersColumn } from "./FiltersColumn";
import { SaveDialog } from "./SaveDialog";
import {
  initialSearchState,
  queryObject,
  resultObject,
  runColumns,
  savedQueryIdFor,
  searchReducer,
} from "./search-state";
import { SoqlPanel } from "./SoqlPanel";
import { Toolbar } from "./Toolbar";

const REFUSED_TEXT =
  "Can't open this in the builder - it uses SOQL features the visual builder doesn't support (OR, functions, subqueries, aliases, relationship traversals). Keep editing here instead.";

function typesOf(fields: FieldDescribe[] | undefined): FieldTypes {
  const out: FieldTypes = {};
  for (const f of fields ?? []) out[f.name] = f;
  return out;
}

const QUERY_FAILED = "Query failed";

const SAVE_POOL_NEEDS_ORG = "Choose a connected org first: a data pool is saved from an org's records.";
const SAVE_POOL_NEEDS_OBJECT =
  "A data pool is built from one object's records, and this query names none. Choose an object, or write the query with FROM and the object's name.";

export function SearchCrm({
  visible = true,
  onPoolSaved,
}: {
  visible?: boolean;
  /** A pool was saved from the results: the page shows its Data Pools tab. */
  onPoolSaved?: () => void;
}) {
  const search = useSearch();
  const [, navigate] = useLocation();
  const queryClient = useQueryClient();
  const q = new URLSearchParams(search).get("q");
  const offered = useUsableConnections();
  const saved = useSavedQueries();
  const advancedEnabled = advancedStore((s) => s.advancedSoqlEnabled);

  const [state, dispatch] = useReducer(searchReducer, undefined, () =>
    initialSearchState(readKey(KEYS.showAdvancedSoql) === "true"),
  );
  const { connectionId, builder, soql, soqlMode, result, active } = state;
  // The saved query the address last opened, so a query just saved is not opened again.
  const handledQ = useRef<string | null | undefined>(undefined);

  const connection: Connection | undefined = offered.find((c) => c.id === connectionId);
  const known = useConnectionList();
  const removed = connectionId !== "" && !known.some((c) => c.id === connectionId);
  useEffect(() => {
    if (removed) dispatch({ type: "connection-removed" });
  }, [removed]);
  useEffect(() => {
    if (!connection && offered.length > 0) dispatch({ type: "connection-offered", id: offered[0]!.id });
    else if (!connection && offered.length === 0 && connectionId !== "")
      dispatch({ type: "connection-offered", id: "" });
  }, [connection, offered, connectionId]);

  const describe = useDescribe(connectionId, builder.objectName);
  const describeFields = describe.data?.fields;
  const types = useMemo(() => typesOf(describeFields), [describeFields]);

  /** A builder change: the text follows the builder and SOQL mode ends. */
  const change = (patch: Partial<BuilderState>) => dispatch({ type: "builder-changed", patch, types });

  useEffect(() => {
    if (q === handledQ.current) return;
    if (q === null) {
      handledQ.current = null;
      dispatch({ type: "reset" });
      return;
    }
    if (!saved.data) return;
    handledQ.current = q;
    const query = saved.data.find((s) => s.id === q);
    if (!query) return;
    dispatch({ type: "saved-opened", query });
    if (!parseSoql(query.soql_text)) {
      notify.info(`"${query.name}" uses advanced SOQL features - opened in SOQL editor mode`, 6_000);
    }
  }, [q, saved.data]);

  const canRun = !state.running && !!connection && connection.status !== "error";
  // What the text reads and what the result on screen came from: the SOQL's FROM object, never the one
  // the builder last showed.
  const textObject = queryObject(state);
  const shownObject = resultObject(state);

  const run = async () => {
    if (!connection || soql.trim() === "" || !canRun) return;
    const columns = runColumns(state);
    const savedId = savedQueryIdFor(active, saved.data, soql);
    dispatch({ type: "run-started" });
    try {
      const answer = await executeQuery(connection.id, soql, savedId, columns);
      dispatch({ type: "run-finished", result: answer, soql });
      clearFailureOf(QUERY_FAILED);
      writeKey(KEYS.onboardingRanQuery, "true");
      // The run stored the saved query's new row count: every list that shows it reads it again.
      if (savedId !== null) void queryClient.invalidateQueries({ queryKey: SAVED_QUERIES_KEY });
    } catch (err) {
      reportSalesforceFailure(err, QUERY_FAILED, queryClient);
      dispatch({ type: "run-failed" });
    }
  };

  const confirmSave = async (name: string) => {
    const dialog = state.saveDialog;
    if (name.trim() === "" || !connection || !dialog) return;
    const objectName = textObject === "" ? null : textObject;
    dispatch({ type: "save-started" });
    try {
      if (dialog === "update" && active) {
        const updated = await updateSavedQuery(active.id, name, soql, objectName);
        dispatch({ type: "save-updated", query: { id: updated.id, name: updated.name } });
        notify.success(`Query "${updated.name}" updated`);
      } else {
        const created = await saveQuery(name, connection.id, soql, objectName);
        dispatch({ type: "save-created", query: { id: created.id, name: created.name } });
        handledQ.current = created.id;
        navigate(`/data?q=${encodeURIComponent(created.id)}`);
        notify.success(`Query "${created.name}" saved`);
      }
    } catch (err) {
      reportFailure(dialog === "update" ? "Failed to update query" : "Failed to save query", err);
    } finally {
      dispatch({ type: "save-ended" });
      void queryClient.invalidateQueries({ queryKey: SAVED_QUERIES_KEY });
    }
  };

  const exportAs = async (format: "xlsx" | "csv") => {
    if (!connection || !result) return;
    const base = shownObject === "" ? "query" : shownObject;
    const path = await savePath({
      defaultPath: `${base}_${todayUtc()}.${format}`,
      filters: [
        format === "xlsx"
          ? { name: "Excel Workbook", extensions: ["xlsx"] }
          : { name: "CSV", extensions: ["csv"] },
      ],
    });
    if (!path) return;
    dispatch({ type: "export-started" });
    await exportResultsAction(
      {
        connectionId: connection.id,
        connectionName: connection.name,
        objectName: shownObject === "" ? null : shownObject,
        queryId: savedQueryIdFor(active, saved.data, state.resultSoql),
        soql: state.resultSoql,
        records: result.records,
        columns: result.columns,
        filePath: path,
        format,
        actionColumns: actionColumnsFor(state.ticked),
        replace: true, // savePath asked before naming a file that exists
      },
      queryClient,
    );
    dispatch({ type: "export-ended" });
  };

  const [livePulling, setLivePulling] = useState(false);
  // Asked once there are rows to open, so the button can say beforehand when Calc cannot open them.
  const liveStatus = useLiveStatus(SPREADSHEET_LAYER_AVAILABLE && !!result);
  const openLive = async () => {
    if (!connection || livePulling) return;
    setLivePulling(true);
    const pulled = await pullLiveAction(connection.id, soql, active?.name ?? null, queryClient);
    setLivePulling(false);
    if (pulled) navigate("/live");
  };

  // A new result is brought into view: on a small window it starts below the fields and filters.
  const resultArea = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (state.runCount > 0) resultArea.current?.scrollIntoView?.({ block: "start", behavior: "smooth" });
  }, [state.runCount]);

  const startSave = () => dispatch({ type: "save-dialog", dialog: active ? "update" : "new" });

  // The shortcuts read the screen through a ref, so one listener serves every render.
  const keys = useRef({ run, startSave, soql, canRun, offered: offered.length, visible });
  keys.current = { run, startSave, soql, canRun, offered: offered.length, visible };
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (!(ev.ctrlKey || ev.metaKey)) return;
      const k = keys.current;
      if (!k.visible) return;
      if (ev.key === "Enter" && k.soql.trim() !== "" && k.canRun && k.offered > 0) {
        ev.preventDefault();
        void k.run();
      } else if ((ev.key === "s" || ev.key === "S") && k.soql.trim() !== "") {
        ev.preventDefault();
        k.startSave();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const toggleField = (name: string) => {
    if (name === "Id") return;
    const fields = builder.fields.includes(name)
      ? builder.fields.filter((f) => f !== name)
      : [...builder.fields, name];
    change({ fields });
  };

  const editInBuilder = () => {
    const parsed = parseSoql(soql);
    if (!parsed) {
      notify.error(REFUSED_TEXT);
      return;
    }
    dispatch({ type: "builder-reopened", parsed });
  };

  const toggleShow = () => {
    const show = !state.showSoql;
    dispatch({ type: "soql-shown", show });
    writeKey(KEYS.showAdvancedSoql, show ? "true" : "false");
  };

  return (
    <div className="search-crm">
      <Toolbar
        state={state}
        dispatch={dispatch}
        saved={saved.data ?? []}
        offered={offered}
        canRun={canRun}
        onChooseObject={(name) => dispatch({ type: "object-chosen", name })}
        onChooseConnection={(id) => dispatch({ type: "connection-chosen", id })}
        onOpenSaved={(id) => navigate(id === "" ? "/data" : `/data?q=${encodeURIComponent(id)}`)}
        onRun={() => void run()}
        onExport={(format) => void exportAs(format)}
        livePulling={livePulling}
        liveHost={liveStatus.data?.host}
        onOpenLive={() => void openLive()}
        onSavePool={() => {
          // Without an org and an object there is no anchor to build a pool from: the user is told so.
          if (!connection) notify.warning(SAVE_POOL_NEEDS_ORG);
          else if (textObject === "") notify.warning(SAVE_POOL_NEEDS_OBJECT);
          else dispatch({ type: "related-open", output: "pool" });
        }}
      />

      <ReconnectBanner connection={connection} />

      {builder.objectName !== "" && !soqlMode ? (
        <div className="builder">
          <FieldsColumn
            connectionId={connectionId}
            fields={describeFields}
            fetching={describe.isFetching}
            selected={builder.fields}
            search={state.fieldSearch}
            onSearch={(text) => dispatch({ type: "field-search", text })}
            onToggle={toggleField}
            onSelect={(fields) => change({ fields })}
          />
          <FiltersColumn builder={builder} fields={describeFields} onChange={change} />
        </div>
      ) : null}

      {advancedEnabled || soqlMode ? (
        <SoqlPanel
          show={state.showSoql}
          soqlMode={soqlMode}
          soql={soql}
          objectName={builder.objectName}
          onToggle={toggleShow}
          onEditInBuilder={editInBuilder}
          onType={(text) => dispatch({ type: "soql-typed", text })}
        />
      ) : null}

      <div className="result-area" ref={resultArea}>
        {state.running ? (
          <div className="results-empty muted card">
            <Loader2 size={18} className="spin" aria-hidden="true" /> Running query…
          </div>
        ) : result ? (
          <ResultsTable key={state.runCount} result={result} />
        ) : soql === "" ? (
          <div className="results-empty muted card">Select an object and fields, then click Run</div>
        ) : null}
      </div>

      {state.saveDialog ? (
        <SaveDialog
          mode={state.saveDialog}
          initialName={state.saveDialog === "update" ? (active?.name ?? "") : ""}
          busy={state.saving}
          onCancel={() => dispatch({ type: "save-dialog", dialog: null })}
          onConfirm={(name) => void confirmSave(name)}
        />
      ) : null}
      {state.related && connection && textObject !== "" ? (
        <RelatedDialog
          output={state.related}
          connectionId={connection.id}
          connectionName={connection.name}
          anchorObject={textObject}
          anchorSoql={soql}
          onClose={() => dispatch({ type: "related-open", output: null })}
          onPoolSaved={() => {
            // The open saved query stays in the address, so the Search CRM tab keeps its query.
            navigate(q === null ? "/data?tab=pools" : `/data?tab=pools&q=${encodeURIComponent(q)}`);
            onPoolSaved?.();
          }}
        />
      ) : null}
    </div>
  );
}
