// Values shared by every screen: the demo connection and the live-sheet path form.
export const DEMO_CONNECTION_ID = "demo";

export function isDemoConnection(id: string | null | undefined): boolean {
  return id === DEMO_CONNECTION_ID;
}

/** Said after every write to the sample org: it answers each write as done but stores nothing. */
export const DEMO_KEEPS_NOTHING_TEXT =
  "The sample org does not keep changes: a new query shows its original values again.";

export function demoWriteNote(connectionId: string | null | undefined): string | null {
  return isDemoConnection(connectionId) ? DEMO_KEEPS_NOTHING_TEXT : null;
}

const LIVE_PREFIX = "excel:";

export function liveSheetPath(workbook: string, sheet: string): string {
  return `${LIVE_PREFIX}${workbook}/${sheet}`;
}

export function isLiveSheetPath(text: string | null | undefined): boolean {
  return !!text && text.startsWith(LIVE_PREFIX);
}

export function parseLiveSheetPath(text: string): { workbook: string; sheet: string } {
  const rest = text.startsWith(LIVE_PREFIX) ? text.slice(LIVE_PREFIX.length) : text;
  const cut = rest.lastIndexOf("/");
  if (cut < 0) return { workbook: rest, sheet: "" };
  return { workbook: rest.slice(0, cut), sheet: rest.slice(cut + 1) };
}
