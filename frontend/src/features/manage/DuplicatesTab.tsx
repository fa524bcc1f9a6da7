// Placeholder until the tab is written.
export function DuplicatesTab() {
  return null;
}
