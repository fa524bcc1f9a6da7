// The file under review on the Update CRM screen: its name, size and where it was exported from, with Clear.
// A file without metadata says the object must be picked by hand; a column hidden by a later one of the
// same name is named, and so is the one sheet of a workbook that is compared.
import { X } from "lucide-react";
import type { ImportedFile } from "../../bridge/sync";
import { plural } from "../../ui/plural";
import { formatCount } from "../data/results-model";
import { fileTitle, ignoredColumnTexts } from "./model";

export function FileBar({ file, onClear }: { file: ImportedFile; onClear: () => void }) {
  const columns = file.columns.length;
  return (
    <div className="card file-bar">
      <div>
        <div className="file-title">
          <strong>{fileTitle(file)}</strong>
          <span className="muted">
            {" "}
            · {formatCount(file.row_count)} {plural(file.row_count, "row")} · {formatCount(columns)}{" "}
            {plural(columns, "column")} · {file.format}
          </span>
        </div>
        {file.metadata ? (
          <div className="muted small">
            Originally exported from <strong>{file.metadata.connection_name}</strong> · object{" "}
            <strong>{file.metadata.object_name}</strong>
          </div>
        ) : (
          <div className="small text-warning">
            No metadata found - you'll need to tell us the object type manually
          </div>
        )}
        {[...ignoredColumnTexts(file), ...(file.notes ?? [])].map((text) => (
          <div key={text} className="small text-warning">
            {text}
          </div>
        ))}
      </div>
      <button type="button" className="btn btn-sm" onClick={onClear}>
        <X size={14} aria-hidden="true" />
        Clear
      </button>
    </div>
  );
}
