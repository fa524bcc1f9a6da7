// Replaces one invalid picklist value across the records that carry it: the field's active options to
// choose from, the records holding the value, and the option written to exactly those records.
import { useState } from "react";
import { applyFieldUpdate, previewFieldValueRecords } from "../../bridge/admin-fixes";
import { useDescribe } from "../data/hooks";
import { FixChoice, FixDialog, useFixPreview } from "./FixDialog";
import {
  OPTION_PLACEHOLDER,
  PICKLIST_FIX_WORDS,
  picklistFixDescription,
  replacementOptions,
  updateButton,
} from "./fix-model";

/** The value to replace: one invalid value of one field. */
export interface PicklistFix {
  objectName: string;
  fieldName: string;
  fieldLabel: string;
  value: string;
}

export function PicklistFixDialog({
  connectionId,
  orgName,
  fix,
  onCancel,
  onDone,
}: {
  connectionId: string;
  orgName: string;
  fix: PicklistFix;
  onCancel: () => void;
  onDone: () => void;
}) {
  const describe = useDescribe(connectionId, fix.objectName);
  const preview = useFixPreview(["field", connectionId, fix.objectName, fix.fieldName, fix.value], () =>
    previewFieldValueRecords(connectionId, fix.objectName, fix.fieldName, fix.value),
  );
  const [picked, setPicked] = useState("");
  const field = describe.data?.fields.find((f) => f.name === fix.fieldName);
  const options = replacementOptions(field?.picklist_values ?? [], fix.value);
  const value = options.includes(picked) ? picked : "";

  return (
    <FixDialog
      words={PICKLIST_FIX_WORDS}
      description={picklistFixDescription(fix.value, fix.fieldLabel)}
      choice={(writing) => (
        <>
          <FixChoice label="Replace with" value={value} disabled={writing} onChange={setPicked}>
            <option value="" disabled>
              {OPTION_PLACEHOLDER}
            </option>
            {options.map((o) => (
              <option key={o} value={o}>
                {o}
              </option>
            ))}
          </FixChoice>
          {describe.isError && <p className="audit-error small">Couldn't load the field's options.</p>}
        </>
      )}
      chosen={value !== ""}
      preview={preview}
      connectionId={connectionId}
      orgName={orgName}
      objectName={fix.objectName}
      confirm={[
        ["Field", fix.fieldName],
        ["New value", value || "-"],
      ]}
      applyLabel={updateButton}
      onApply={(ids) => applyFieldUpdate(connectionId, fix.objectName, ids, fix.fieldName, value)}
      onCancel={onCancel}
      onDone={onDone}
    />
  );
}
