// "Export to Excel" for one pool, on its card and in its viewer: asks where to save, then spins until the
// workbook is written.
import { FileSpreadsheet, Loader2 } from "lucide-react";
import type { DataPoolRow } from "../../../bridge/pools";
import { usePoolExport } from "./hooks";

export function ExportPoolButton({ pool, disabled = false }: { pool: DataPoolRow; disabled?: boolean }) {
  const { exporting, exportPool } = usePoolExport();
  return (
    <button
      type="button"
      className="btn btn-sm"
      disabled={exporting || disabled}
      onClick={() => void exportPool(pool)}
    >
      {exporting ? (
        <Loader2 size={14} className="spin" aria-hidden="true" />
      ) : (
        <FileSpreadsheet size={14} aria-hidden="true" />
      )}
      Export to Excel
    </button>
  );
}
