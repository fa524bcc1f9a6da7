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
import { Busy, EmptyText, RunButton, SummariseButton, SummaryBand, SummaryLine } from "./AuditParts";
import { useAuditRun, useChatModelReady, useObjectChoice } from "./hooks";
import { ObjectChoicePicker } from "./OrgObjectPicker";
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
  const summary = r ? picklistSummary(r) : null;
  const [fixing, setFixing] = useState<PicklistFix | null>(null);
  const orgName = choice.orgName;
  const check = (name: string) => void audit.run(() => analysePicklistHygiene(org.connectionId, name));

  return (
    <div className="audit">
      <div className="audit-tools card">
        <ObjectChoicePicker choice={choice} />
        <RunButton
          label={PICKLIST_TEXTS.run}
          shown={false}
          running={audit.running}
          disabled={org.connectionId === "" || objectName === ""}
          onRun={() => check(objectName)}
        />
      </div>
      {audit.running ? (
        <Busy text={PICKLIST_TEXTS.running} />
      ) : r === null ? (
        <EmptyText text={PICKLIST_TEXTS.before} />
      ) : null}
      {r && summary && (
        <>
          <SummaryLine clean={summary.clean} text={summary.text}>
            <SummariseButton
              offered={r.fields.length > 0 && ready}
              summarised={audit.summary !== null}
              summarising={audit.summarising}
              onSummarise={() => void audit.summarise(narratePicklistHygiene)}
            />
          </SummaryLine>
          <SummaryBand text={audit.summary} />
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
    </div>
  );
}
