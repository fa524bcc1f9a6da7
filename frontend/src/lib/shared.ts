// Values shared by every screen: the demo connection and the live-sheet path form.
export const DEMO_CONNECTION_ID = "demo";

export function isDemoConnection(id: string | null | undefined): boolean {
  return id === DEMO_CONNECTION_ID;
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
