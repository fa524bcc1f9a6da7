// The question asked before a connection goes, from the org cards and from the demo banner alike: the
// sample data takes with it everything made with it, the user's own saved queries, pools, history and the
// dashboard tiles and conversations over those pools too.
import { isDemoConnection } from "../../lib/shared";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { useDeleteConnection } from "./hooks";

export function DeleteConfirm({ row, onClose }: { row: { id: string; name: string }; onClose: () => void }) {
  const del = useDeleteConnection();
  const demo = isDemoConnection(row.id);
  return (
    <ConfirmDialog
      title={demo ? "Remove sample data?" : "Delete connection?"}
      description={
        demo ? (
          <>
            This removes the <strong>Sample Data</strong> trial and everything made with it: its saved
            queries, data pools and history, the dashboard tiles and conversations over those pools, including
            the ones you made yourself. It doesn't touch any real Salesforce org. You can add the sample data
            back any time, but not what you made with it.
          </>
        ) : (
          <>
            This will permanently delete <strong>{row.name}</strong> and clear all stored credentials. This
            action cannot be undone.
          </>
        )
      }
      confirmLabel={demo ? "Remove" : "Delete"}
      onCancel={onClose}
      onConfirm={() => {
        del.mutate(row.id);
        onClose();
      }}
    />
  );
}
