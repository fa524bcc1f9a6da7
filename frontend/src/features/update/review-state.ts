// The Update CRM screen's state (the file, its review, the push's outcome) and every change the screen makes
// to it, as one reducer: which view shows follows from it alone.
import type { DiffResult, ImportedFile, SyncResult } from "../../bridge/sync";
import { filterAfterCompare, type RowFilter } from "./model";

export interface ReviewState {
  file: ImportedFile | null;
  objectChoice: string;
  diff: DiffResult | null;
  expanded: ReadonlySet<number>;
  filter: RowFilter;
  confirmOpen: boolean;
  overwrite: boolean;
  result: SyncResult | null;
  /** The rows the confirmation promised to write, kept with the result it is measured against. */
  counted: number;
  /** Marked rows (an earlier push created or may have created them) the user chose to push all the same. */
  chosenMarked: ReadonlySet<number>;
}

export type ReviewAction =
  /** The review is thrown away (another org chosen, a new file coming); the file stays. */
  | { type: "clear-review" }
  /** A file or live sheet was read; `objectChoice` null keeps the current choice. */
  | { type: "file-read"; file: ImportedFile; objectChoice: string | null }
  /** Clear, or Start over: back to the drop zone. */
  | { type: "clear-file" }
  | { type: "compared"; diff: DiffResult }
  | { type: "applied"; result: SyncResult; counted: number }
  | { type: "choose-object"; name: string }
  /** A filter chip: pressing the active one returns to all. */
  | { type: "press-chip"; filter: RowFilter }
  | { type: "toggle-row"; rowNumber: number }
  /** The "push this row anyway" box of a marked row. */
  | { type: "choose-marked"; rowNumber: number; chosen: boolean }
  | { type: "set-overwrite"; value: boolean }
  | { type: "set-confirm"; open: boolean };

export const initialReviewState: ReviewState = {
  file: null,
  objectChoice: "",
  diff: null,
  expanded: new Set(),
  filter: "all",
  confirmOpen: false,
  overwrite: false,
  result: null,
  counted: 0,
  chosenMarked: new Set(),
};

export type View = "drop-zone" | "review" | "results";

export function viewOf(state: ReviewState): View {
  if (state.result) return "results";
  return state.file ? "review" : "drop-zone";
}

function withoutReview(state: ReviewState): ReviewState {
  return { ...state, diff: null, expanded: new Set(), result: null, confirmOpen: false };
}

export function reviewReducer(state: ReviewState, action: ReviewAction): ReviewState {
  switch (action.type) {
    case "clear-review":
      return withoutReview(state);
    case "file-read":
      return { ...state, file: action.file, objectChoice: action.objectChoice ?? state.objectChoice };
    case "clear-file":
      return { ...withoutReview(state), file: null, objectChoice: "" };
    case "compared":
      return {
        ...state,
        diff: action.diff,
        overwrite: false,
        chosenMarked: new Set(),
        expanded: new Set(),
        filter: filterAfterCompare(action.diff),
      };
    case "applied":
      return { ...state, result: action.result, counted: action.counted, confirmOpen: false };
    case "choose-object":
      return { ...state, objectChoice: action.name };
    case "press-chip":
      return { ...state, filter: state.filter === action.filter ? "all" : action.filter };
    case "toggle-row": {
      const expanded = new Set(state.expanded);
      if (expanded.has(action.rowNumber)) expanded.delete(action.rowNumber);
      else expanded.add(action.rowNumber);
      return { ...state, expanded };
    }
    case "choose-marked": {
      const chosenMarked = new Set(state.chosenMarked);
      if (action.chosen) chosenMarked.add(action.rowNumber);
      else chosenMarked.delete(action.rowNumber);
      return { ...state, chosenMarked };
    }
    case "set-overwrite":
      return { ...state, overwrite: action.value };
    case "set-confirm":
      return { ...state, confirmOpen: action.open };
  }
}
