// The Stale Records tab: overdue open deals and records untouched for the chosen window, who carries
// them, the model's recommendation on request, and closing a signal's deals as lost.
import { useState } from "react";
import { analyseStaleRecords, narrateStaleRecords, type StaleRecordsResult } from "../../bridge/admin";
import type { StaleCloseKind } from "../../bridge/admin-fixes";
import { AuditFrame } from "./AuditFrame";
import { OrgChoice } from "./AuditParts";
import { CloseLostDialog } from "./CloseLostDialog";
import { closeKind, offersClose } from "./fix-model";
import { compactOrDash, grouped } from "./format";
import { useAuditRun, useChatModelReady, useOrgChoice } from "./hooks";
import {
  DEFAULT_WINDOW,
  STALE_TEXTS,
  signalText,
  staleSkipped,
  staleSummary,
  WINDOWS,
  windowLabel,
  worstExample,
} from "./stale-model";

export function StaleTab() {
  const audit = useAuditRun<StaleRecordsResult>(STALE_TEXTS.failed);
  const org = useOrgChoice(audit.clear);
  const [days, setDays] = useState<number>(DEFAULT_WINDOW);
  const [closing, setClosing] = useState<StaleCloseKind | null>(null);
  const ready = useChatModelReady();
  const r = audit.result;
  const orgName = org.connections.find((c) => c.id === org.connectionId)?.name ?? "";

  return (
    <AuditFrame
      audit={audit}
      texts={STALE_TEXTS}
      choices={
        <>
          <OrgChoice connections={org.connections} value={org.connectionId} onChoose={org.choose} />
          <label className="picker-field">
            <span className="picker-label">Inactivity window</span>
            <select
              className="select select-sm"
              aria-label="Inactivity window"
              value={days}
              onChange={(ev) => setDays(Number(ev.target.value))}
            >
              {WINDOWS.map((w) => (
                <option key={w} value={w}>
                  {windowLabel(w)}
                </option>
              ))}
            </select>
          </label>
        </>
      }
      disabled={org.connectionId === ""}
      onRun={() => void audit.run(() => analyseStaleRecords(org.connectionId, days))}
      summary={
        r && {
          ...staleSummary(r),
          offered: r.categories.length > 0 && ready,
          onSummarise: () => void audit.summarise(narrateStaleRecords),
          skipped: staleSkipped(r),
        }
      }
    >
      {r && (
        <>
          {r.owners.length > 0 && (
            <section className="audit-section" aria-label="Who to chase">
              <h2 className="audit-heading">Who to chase</h2>
              <table className="audit-table">
                <thead>
                  <tr>
                    <th>Owner</th>
                    <th className="num">Stale records</th>
                    <th className="num">Value at risk</th>
                  </tr>
                </thead>
                <tbody>
                  {r.owners.map((o) => (
                    <tr key={o.owner_id}>
                      <td>{o.owner_name}</td>
                      <td className="num">{grouped(o.record_count)}</td>
                      <td className="num">{compactOrDash(o.total_amount)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </section>
          )}
          {r.categories.length > 0 && (
            <section className="audit-section" aria-label="What is stale">
              <h2 className="audit-heading">What is stale</h2>
              <table className="audit-table">
                <thead>
                  <tr>
                    <th>Object</th>
                    <th>Signal</th>
                    <th className="num">Records</th>
                    <th className="num">Value</th>
                    <th>Worst example</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {r.categories.map((c, i) => (
                    <tr key={`${i}:${c.kind}`}>
                      <td>{c.object_name}</td>
                      <td>{signalText(c, r.inactive_days)}</td>
                      <td className="num">{grouped(c.record_count)}</td>
                      <td className="num">{compactOrDash(c.total_amount)}</td>
                      <td>{worstExample(c)}</td>
                      <td className="row-action">
                        {offersClose(c) && (
                          <button type="button" className="btn" onClick={() => setClosing(closeKind(c))}>
                            Close as lost
                          </button>
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </section>
          )}
          {closing !== null && (
            <CloseLostDialog
              connectionId={org.connectionId}
              orgName={orgName}
              kind={closing}
              days={r.inactive_days}
              onCancel={() => setClosing(null)}
              onDone={() => {
                setClosing(null);
                void audit.run(() => analyseStaleRecords(org.connectionId, r.inactive_days));
              }}
            />
          )}
        </>
      )}
    </AuditFrame>
  );
}
