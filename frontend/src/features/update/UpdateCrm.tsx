// The Update CRM page: bring back an edited export (or a live sheet), compare it with the org, review every
// row that would change and push the chosen ones. Leaving the page starts over; a reload of the tab comes
// back to the file and its review (kept-review.ts).
import { useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useSearch } from "wouter";
import type { ImportedFile } from "../../bridge/sync";
import { connectionStore } from "../../stores/frame";
import { dateFormatStore } from "../../stores/prefs";
import { ReconnectBanner } from "../../ui/ReconnectBanner";
import { useConnections } from "../connections/hooks";
import { applyAction, compareAction, readFileAction, readLiveSheetAction } from "../data/actions";
import { connectionOrgId } from "../../bridge/sync";
import { useUsableConnections, type Connection } from "../data/hooks";
import "../data/data.css";
import "../data/search/search.css";
import "../data/history.css";
import { PushConfirmDialog } from "./PushConfirmDialog";
import { DiffReview } from "./DiffReview";
import { DropZone } from "./DropZone";
import { FileBar } from "./FileBar";
import {
  comparedWithOtherOrg,
  effectiveObject,
  fileConnectionId,
  selectedRowNumbers,
  writePlan,
} from "./model";
import { ObjectSelect } from "./ObjectSelect";
import { Results } from "./Results";
import { keepReview, readKeptReview, type KeptReview } from "./kept-review";
import { initialReviewState, reviewReducer, viewOf } from "./review-state";
import "./update.css";

export function UpdateCrm() {
  const search = useSearch();
  const params = new URLSearchParams(search);
  const wb = params.get("wb");
  const live = params.get("live");
  const connParam = params.get("conn");
  const objectParam = params.get("object");
  const queryClient = useQueryClient();
  const usable = useUsableConnections();
  const everyConnection = connectionStore((st) => st.connections);
  const dateLocale = dateFormatStore((st) => st.choice);

  const [state, dispatch] = useReducer(reviewReducer, initialReviewState);
  const { file, diff, result } = state;
  const [connectionId, setConnectionId] = useState("");
  const [reading, setReading] = useState(false);
  const [comparing, setComparing] = useState(false);
  const [applying, setApplying] = useState(false);
  // Bumped whenever the review is thrown away, so a compare answered afterwards is not shown.
  const reviewGeneration = useRef(0);
  // The review this tab had before a reload, until it is back on screen; a live sheet's address wins.
  const resuming = useRef<KeptReview | null>(wb === null ? readKeptReview() : null);
  const keptConnection = useRef(resuming.current?.connectionId ?? null);

  const connection: Connection | undefined = usable.find((c) => c.id === connectionId);

  const clearReview = useCallback(() => {
    reviewGeneration.current += 1;
    dispatch({ type: "clear-review" });
  }, []);

  // A review belongs to the org it was compared with: another org needs a new compare.
  const chooseConnection = (id: string) => {
    if (id === connectionId) return;
    setConnectionId(id);
    clearReview();
  };

  useEffect(() => {
    if (connection) return;
    const preferred = usable.find((c) => c.id === (connParam ?? keptConnection.current)) ?? usable[0];
    const next = preferred?.id ?? "";
    if (next === connectionId) return;
    setConnectionId(next);
    if (connectionId !== "") clearReview();
  }, [connection, usable, connectionId, connParam, clearReview]);

  // A live link names its org, so it waits for the first connection list.
  const connectionsSettled = useConnections().isFetched;
  const usableRef = useRef(usable);
  usableRef.current = usable;
  useEffect(() => {
    if (wb === null || live === null || !connectionsSettled) return;
    const found = usableRef.current.find((c) => c.id === connParam);
    if (found) setConnectionId(found.id);
    clearReview();
    let current = true;
    setReading(true);
    void readLiveSheetAction(wb, live, objectParam, found?.name ?? null).then((answer) => {
      if (!current) return;
      setReading(false);
      if (!answer) return;
      dispatch({
        type: "file-read",
        file: answer,
        objectChoice: answer.metadata?.object_name ?? objectParam ?? "",
      });
    });
    return () => {
      current = false;
      setReading(false);
    };
  }, [wb, live, connParam, objectParam, connectionsSettled, clearReview]);

  // The file's own org is chosen for it when it is connected: a sandbox and its production org can hold
  // the same record Ids, so the first org listed is no safe guess.
  const chooseFileConnection = async (answer: ImportedFile) => {
    const candidates = usableRef.current.filter((c) => c.status === "connected");
    const orgOf = new Map<string, string>();
    if (answer.metadata?.org_id) {
      const orgs = await Promise.all(
        candidates.map((c) =>
          connectionOrgId(c.id).then(
            (o) => [c.id, o.org_id] as const,
            () => null,
          ),
        ),
      );
      for (const o of orgs) if (o) orgOf.set(o[0], o[1]);
    }
    const id = fileConnectionId(answer, candidates, orgOf);
    if (id !== null) {
      setConnectionId(id);
      clearReview();
    }
  };

  const readPath = async (path: string) => {
    clearReview();
    dispatch({ type: "choose-object", name: "" });
    setReading(true);
    const answer = await readFileAction(path, dateLocale);
    setReading(false);
    if (!answer) return;
    dispatch({ type: "file-read", file: answer, objectChoice: answer.metadata?.object_name || null });
    await chooseFileConnection(answer);
  };

  // A reload: the kept file is read again, in the date format the page starts with, and compared again
  // once its org is there.
  const startLocale = useRef(dateLocale);
  useEffect(() => {
    const kept = resuming.current;
    if (!kept) return;
    let current = true;
    setReading(true);
    void readFileAction(kept.filePath, startLocale.current).then((answer) => {
      if (!current) return;
      setReading(false);
      if (!answer) {
        resuming.current = null;
        return;
      }
      dispatch({ type: "file-read", file: answer, objectChoice: kept.objectChoice });
      if (!kept.compared) resuming.current = null;
    });
    return () => {
      current = false;
    };
  }, []);

  const effObject = effectiveObject(state.objectChoice, file);
  const plan = useMemo(
    () => writePlan(diff, state.overwrite, state.chosenMarked),
    [diff, state.overwrite, state.chosenMarked],
  );

  const compare = async () => {
    if (!file || !connection || effObject === "") return;
    const generation = ++reviewGeneration.current;
    setComparing(true);
    const answer = await compareAction(file.file_path, connection.id, effObject, dateLocale, queryClient);
    setComparing(false);
    if (!answer || generation !== reviewGeneration.current) return;
    dispatch({ type: "compared", diff: answer });
  };

  const apply = async () => {
    if (!diff) return;
    setApplying(true);
    const answer = await applyAction(
      // The dialog lets a review without a base, or of another org's file, through only once the user
      // agreed to it.
      {
        ...diff,
        ...(diff.two_way_reason ? { two_way_confirmed: true } : {}),
        ...(comparedWithOtherOrg(diff) ? { other_org_confirmed: true } : {}),
      },
      file?.file_path ?? null,
      selectedRowNumbers(diff, plan),
      queryClient,
    );
    setApplying(false);
    if (!answer) return;
    dispatch({ type: "applied", result: answer, counted: plan.rowsToWrite.length });
  };

  const clearFile = () => {
    reviewGeneration.current += 1;
    dispatch({ type: "clear-file" });
  };

  const canCompare =
    !comparing && !!connection && effObject !== "" && usable.length > 0 && connection.status !== "error";

  const compareRef = useRef(compare);
  compareRef.current = compare;
  useEffect(() => {
    const kept = resuming.current;
    if (!kept?.compared || !file || !connectionsSettled) return;
    // The kept org is offered but not chosen yet: the choice comes with the next render.
    if (!connection && usable.some((c) => c.id === kept.connectionId)) return;
    resuming.current = null;
    if (canCompare && connection?.id === kept.connectionId) void compareRef.current();
  }, [file, canCompare, connection, connectionsSettled, usable]);

  // What a reload comes back to: the file read here (a live sheet's address brings it back by itself),
  // until it is cleared or pushed.
  const keptPath = wb === null && !result ? (file?.file_path ?? null) : null;
  const compared = diff !== null;
  useEffect(() => {
    if (resuming.current) return;
    keepReview(
      keptPath === null
        ? null
        : { filePath: keptPath, objectChoice: state.objectChoice, connectionId, compared },
    );
  }, [keptPath, state.objectChoice, connectionId, compared]);
  // The push writes to the review's own connection, whichever is chosen now.
  const diffConnectionName = diff
    ? (everyConnection.find((c) => c.id === diff.connection_id)?.name ?? diff.connection_id)
    : "";
  const view = viewOf(state);

  return (
    <div className="screen screen-wide update-crm">
      <header className="screen-head">
        <h1>Update CRM</h1>
        <p className="muted">Preview the changes in an edited file before pushing them back to Salesforce</p>
      </header>

      <ReconnectBanner connection={connection} />

      {view === "results" && result ? (
        <Results result={result} counted={state.counted} onStartOver={clearFile} />
      ) : view === "drop-zone" || !file ? (
        <DropZone reading={reading} canPick={usable.length > 0} onPath={(p) => void readPath(p)} />
      ) : (
        <div className="review">
          <FileBar file={file} onClear={clearFile} />

          <div className="card review-controls">
            <label className="inline-field">
              <span className="muted">Connection</span>
              <select
                className="select select-sm"
                aria-label="Connection"
                value={connectionId}
                onChange={(ev) => chooseConnection(ev.target.value)}
              >
                {usable.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="inline-field">
              <span className="muted">Object</span>
              <ObjectSelect
                connectionId={connectionId}
                value={effObject}
                onChange={(name) => dispatch({ type: "choose-object", name })}
              />
            </label>
            <button
              type="button"
              className="btn btn-primary"
              disabled={!canCompare}
              onClick={() => void compare()}
            >
              {comparing ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
              Compare with Salesforce
            </button>
          </div>

          {comparing ? (
            <div className="results-empty muted card">
              <Loader2 size={18} className="spin" aria-hidden="true" /> Fetching current state from
              Salesforce…
            </div>
          ) : !diff ? (
            <div className="results-empty muted card">
              Click "Compare with Salesforce" to preview the changes
            </div>
          ) : (
            <DiffReview diff={diff} state={state} plan={plan} applying={applying} dispatch={dispatch} />
          )}
        </div>
      )}

      {state.confirmOpen && diff && !result ? (
        <PushConfirmDialog
          diff={diff}
          plan={plan}
          overwrite={state.overwrite}
          connectionName={diffConnectionName}
          applying={applying}
          onCancel={() => dispatch({ type: "set-confirm", open: false })}
          onApply={() => void apply()}
        />
      ) : null}
    </div>
  );
}
