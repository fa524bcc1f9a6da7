// The Picklists tab: one object's single-select picklists checked for values in the data that are not
// active options and for options nobody uses, with the model's recommendation on request and a fix that
// replaces one invalid value across the records holding it.
import { Wrench } from "lucide-react";
import { useState } from "react";
import {
  analysePicklistHygiene,
  narratePicklistHygiene,
  type PicklistHygieneResult,
} from "../../bridge/admin";
import { ObjectAuditFrame } from "./AuditFrame";
import { useAuditRun, useChatModelReady, useObjectChoice } from "./hooks";
import { type PicklistFix, PicklistFixDialog } from "./PicklistFixDialog";
import {
  countNote,
  fieldCaption,
  invalidHeading,
  PICKLIST_TEXTS,
  picklistSummary,
  unusedHeading,
} from "./picklist-model";

export function PicklistsTab() {
  const audit = useAuditRun<PicklistHygieneResult>(PICKLIST_TEXTS.failed);
  const choice = useObjectChoice(audit.clear);
  const { org, objectName } = choice;
  const ready = useChatModelReady();
  const r = audit.result;
  const [fixing, setFixing] = useState<PicklistFix | null>(null);
  const orgName = choice.orgName;
  const check = (name: string) => void audit.run(() => analysePicklistHygiene(org.connectionId, name));

  return (
    <ObjectAuditFrame
      audit={audit}
      texts={PICKLIST_TEXTS}
      choice={choice}
      onRun={() => check(objectName)}
      summary={
        r && {
          ...picklistSummary(r),
          offered: r.fields.length > 0 && ready,
          onSummarise: () => void audit.summarise(narratePicklistHygiene),
        }
      }
    >
      {r && (
        <>
          {r.fields.map((f) => (
            <section key={f.field_name} className="audit-field card" aria-label={f.field_label}>
              <h3 className="audit-field-title">{f.field_label}</h3>
              <p className="muted small mono">{fieldCaption(f)}</p>
              {f.invalid_values.length > 0 && (
                <>
                  <h4 className="audit-warning-heading">{invalidHeading(f)}</h4>
                  <div className="chips">
                    {f.invalid_values.map((v) => (
                      <span key={v.value} className="chip">
                        {v.value} <span className="muted">{countNote(v.count)}</span>
                        <button
                          type="button"
                          className="chip-action"
                          title="Replace this value across records"
                          onClick={() =>
                            setFixing({
                              objectName: r.object_name,
                              fieldName: f.field_name,
                              fieldLabel: f.field_label,
                              value: v.value,
                            })
                          }
                        >
                          <Wrench size={12} aria-hidden="true" />
                          Fix
                        </button>
                      </span>
                    ))}
                  </div>
                </>
              )}
              {f.unused_values.length > 0 && (
                <>
                  <h4 className="audit-subheading">{unusedHeading(f)}</h4>
                  <div className="chips">
                    {f.unused_values.map((v) => (
                      <span key={v} className="chip muted">
                        {v}
                      </span>
                    ))}
                  </div>
                </>
              )}
            </section>
          ))}
          {fixing !== null && (
            <PicklistFixDialog
              connectionId={org.connectionId}
              orgName={orgName}
              fix={fixing}
              onCancel={() => setFixing(null)}
              onDone={() => {
                setFixing(null);
                check(fixing.objectName);
              }}
            />
          )}
        </>
      )}
    </ObjectAuditFrame>
  );
}
