// Test stand-in for ./notify: keeps each notice's text by kind, so a test can check what the user was told.
// A test file installs it with `vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"))`
// and reads `notices` from this module.
export const notices = {
  errors: [] as string[],
  successes: [] as string[],
  warnings: [] as string[],
  infos: [] as string[],
};

export function clearNotices(): void {
  for (const texts of Object.values(notices)) texts.length = 0;
}

export function showErrorNotification(text: string): void {
  notices.errors.push(text);
}

export const notify = {
  success: (text: string) => notices.successes.push(text),
  error: (text: string) => notices.errors.push(text),
  warning: (text: string) => notices.warnings.push(text),
  info: (text: string) => notices.infos.push(text),
};
