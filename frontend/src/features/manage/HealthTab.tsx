// Placeholder until the tab is written.
export function HealthTab() {
  return null;
}
