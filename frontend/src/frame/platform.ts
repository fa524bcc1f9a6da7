// Features that depend on a platform layer we have not built on this system yet.

/** The live spreadsheet layer (Quillet) needs a spreadsheet host; there is none on this system yet. */
export const SPREADSHEET_LAYER_AVAILABLE = false;
