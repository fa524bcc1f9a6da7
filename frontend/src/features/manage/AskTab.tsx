// Placeholder until the tab is written.
export function AskTab() {
  return null;
}
