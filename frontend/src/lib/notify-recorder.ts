// Test stand-in for ./notify: keeps each notice's text by kind, and all of them in the order shown, so a
// test can check what the user was told.
// A test file installs it with `vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"))`
// and reads `notices` from this module.
export const notices = {
  errors: [] as string[],
  successes: [] as string[],
  warnings: [] as string[],
  infos: [] as string[],
  /** Every notice of any kind, in the order shown. */
  shown: [] as string[],
};

function keep(texts: string[], text: string): void {
  texts.push(text);
  notices.shown.push(text);
}

export function clearNotices(): void {
  for (const texts of Object.values(notices)) texts.length = 0;
}

export function showErrorNotification(text: string, _action?: string): void {
  keep(notices.errors, text);
}

/** An action succeeded; what it showed stays in the record of what the user was told. */
export function clearFailureOf(_action: string): void {}

export const notify = {
  success: (text: string) => keep(notices.successes, text),
  error: (text: string) => keep(notices.errors, text),
  warning: (text: string) => keep(notices.warnings, text),
  info: (text: string) => keep(notices.infos, text),
};
