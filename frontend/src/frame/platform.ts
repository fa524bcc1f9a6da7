// Features that depend on a platform layer, and the names the user sees for them on this system.

/** The live spreadsheet layer (Quillet): live sheets run in the user's LibreOffice Calc through its bridge. */
export const SPREADSHEET_LAYER_AVAILABLE = true;

/** The spreadsheet host every live-sheet text names. */
export const SPREADSHEET_HOST = "LibreOffice Calc";
