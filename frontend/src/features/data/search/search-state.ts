// The Search CRM screen's state and every change to it: the builder and the SOQL text it writes, the
// open saved query, the last result and the dialogs. Pure, so the screen only dispatches and renders.
import type { QueryResult, SavedQuery } from "../../../bridge/data";
import {
  buildSoql,
  DEFAULT_LIMIT,
  ensureIdFirst,
  parseSoql,
  selectList,
  soqlObject,
  type BuilderState,
  type FieldTypes,
} from "../soql";

export interface ActiveQuery {
  id: string;
  name: string;
}

export type SaveDialogMode = "new" | "update";

/** What the related-objects dialog makes: a workbook, or a data pool. */
export type RelatedOutput = "excel" | "pool";

export interface SearchState {
  connectionId: string;
  builder: BuilderState;
  fieldSearch: string;
  soql: string;
  /** The text was typed (or cannot be shown by the builder), so the builder no longer writes it. */
  soqlMode: boolean;
  showSoql: boolean;
  result: QueryResult | null;
  /** The text that produced the result, which an export describes (the editor may hold another by then). */
  resultSoql: string;
  /** Bumped by each run, so the results table starts afresh. */
  runCount: number;
  running: boolean;
  exporting: boolean;
  active: ActiveQuery | null;
  source: "new" | "saved";
  ticked: Record<string, boolean>;
  /** The related-objects dialog's output while it is open. */
  related: RelatedOutput | null;
  saveDialog: SaveDialogMode | null;
  saving: boolean;
}

export const INITIAL_BUILDER: BuilderState = {
  objectName: "",
  fields: ["Id", "Name"],
  filters: [],
  orderBy: "",
  direction: "ASC",
  limit: DEFAULT_LIMIT,
};

export function initialSearchState(showSoql: boolean): SearchState {
  return {
    connectionId: "",
    builder: INITIAL_BUILDER,
    fieldSearch: "",
    soql: "",
    soqlMode: false,
    showSoql,
    result: null,
    resultSoql: "",
    runCount: 0,
    running: false,
    exporting: false,
    active: null,
    source: "new",
    ticked: {},
    related: null,
    saveDialog: null,
    saving: false,
  };
}

export type SearchAction =
  | { type: "connection-offered"; id: string }
  | { type: "connection-chosen"; id: string }
  | { type: "connection-removed" }
  | { type: "builder-changed"; patch: Partial<BuilderState>; types: FieldTypes }
  | { type: "object-chosen"; name: string }
  | { type: "soql-typed"; text: string }
  | { type: "builder-reopened"; parsed: BuilderState }
  | { type: "saved-opened"; query: SavedQuery }
  | { type: "reset" }
  | { type: "source-chosen"; source: "new" | "saved" }
  | { type: "field-search"; text: string }
  | { type: "soql-shown"; show: boolean }
  | { type: "run-started" }
  | { type: "run-finished"; result: QueryResult; soql: string }
  | { type: "run-failed" }
  | { type: "export-started" }
  | { type: "export-ended" }
  | { type: "ticked"; ticked: Record<string, boolean> }
  | { type: "related-open"; output: RelatedOutput | null }
  | { type: "save-dialog"; dialog: SaveDialogMode | null }
  | { type: "save-started" }
  | { type: "save-updated"; query: ActiveQuery }
  | { type: "save-created"; query: ActiveQuery }
  | { type: "save-ended" };

/** What a fresh start with another object or org forgets: the result and the open saved query. */
const DETACHED = { result: null, active: null, source: "new" } as const;

export function searchReducer(state: SearchState, action: SearchAction): SearchState {
  switch (action.type) {
    case "connection-offered":
      return { ...state, connectionId: action.id };
    case "connection-chosen":
      // The text stays: it may well run against the other org too.
      return {
        ...state,
        ...DETACHED,
        connectionId: action.id,
        builder: { ...state.builder, objectName: "" },
      };
    case "connection-removed":
      // Its records, saved queries and objects went with it: nothing on screen stands for anything now.
      return { ...state, ...DETACHED, connectionId: "", builder: INITIAL_BUILDER, soql: "", soqlMode: false };
    case "builder-changed": {
      const builder = { ...state.builder, ...action.patch };
      if (builder.objectName === "") return { ...state, builder };
      return { ...state, builder, soql: buildSoql(builder, action.types), soqlMode: false };
    }
    case "object-chosen": {
      const builder = {
        ...state.builder,
        objectName: action.name,
        fields: ["Id", "Name"],
        filters: [],
        orderBy: "",
      };
      return { ...state, ...DETACHED, builder, soql: buildSoql(builder, {}), soqlMode: false };
    }
    case "soql-typed":
      return { ...state, soql: action.text, soqlMode: true };
    case "builder-reopened":
      return {
        ...state,
        builder: { ...action.parsed, fields: ensureIdFirst(action.parsed.fields) },
        soqlMode: false,
      };
    case "saved-opened": {
      const { query } = action;
      // The saved text is kept exactly as it was saved; the builder only shows what it reads from it.
      const opened = {
        ...state,
        active: { id: query.id, name: query.name },
        source: "saved" as const,
        result: null,
        soql: query.soql_text,
      };
      const parsed = parseSoql(query.soql_text);
      if (parsed)
        return { ...opened, builder: { ...parsed, fields: ensureIdFirst(parsed.fields) }, soqlMode: false };
      const builder = {
        ...INITIAL_BUILDER,
        objectName: query.object_name ?? "",
        fields: [],
        limit: state.builder.limit,
      };
      return { ...opened, builder, soqlMode: true };
    }
    case "reset":
      return { ...state, ...DETACHED, builder: INITIAL_BUILDER, soql: "", soqlMode: false };
    case "source-chosen":
      return { ...state, source: action.source };
    case "field-search":
      return { ...state, fieldSearch: action.text };
    case "soql-shown":
      return { ...state, showSoql: action.show };
    case "run-started":
      return { ...state, running: true };
    case "run-finished":
      return {
        ...state,
        running: false,
        result: action.result,
        resultSoql: action.soql,
        runCount: state.runCount + 1,
      };
    case "run-failed":
      // The rows on screen came from an earlier text: showing or exporting them under this one would mislead.
      return { ...state, running: false, result: null };
    case "export-started":
      return { ...state, exporting: true };
    case "export-ended":
      return { ...state, exporting: false };
    case "ticked":
      return { ...state, ticked: action.ticked };
    case "related-open":
      return { ...state, related: action.output };
    case "save-dialog":
      return { ...state, saveDialog: action.dialog };
    case "save-started":
      return { ...state, saving: true };
    case "save-updated":
      return { ...state, active: action.query, saveDialog: null };
    case "save-created":
      return { ...state, active: action.query, source: "saved", saveDialog: null };
    case "save-ended":
      return { ...state, saving: false };
  }
}

/** The columns a run asks for: the builder's while it writes the text, else the text's own select list. */
export function runColumns(state: SearchState): string[] | null {
  return !state.soqlMode && state.builder.fields.length > 0 ? state.builder.fields : selectList(state.soql);
}

/**
 * The object the SOQL text reads, always: its FROM object, whether the builder wrote the text or it was
 * typed (the builder may still show the object picked before). Empty when the text names none.
 */
export function queryObject(state: SearchState): string {
  return soqlObject(state.soql) ?? (state.soqlMode ? "" : state.builder.objectName);
}

/** The object of the text that produced the result on screen, which its export and file are named by. */
export function resultObject(state: SearchState): string {
  return soqlObject(state.resultSoql) ?? "";
}

/**
 * The open saved query's id when `soqlText` is that query's own text, so its run count and last run count
 * only its own runs; null for any other text, typed or built while it is open.
 */
export function savedQueryIdFor(
  active: ActiveQuery | null,
  saved: readonly SavedQuery[] | undefined,
  soqlText: string,
): string | null {
  if (!active) return null;
  const query = saved?.find((s) => s.id === active.id);
  return query && query.soql_text.trim() === soqlText.trim() ? active.id : null;
}
