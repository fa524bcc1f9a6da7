// Placeholder until the tab is written.
export function FieldsTab() {
  return null;
}
