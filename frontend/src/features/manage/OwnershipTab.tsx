// Placeholder until the tab is written.
export function OwnershipTab() {
  return null;
}
