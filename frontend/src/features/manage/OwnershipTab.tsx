// The Ownership tab: how one object's records spread over their owners, each owner's share, and the
// reassignment of an owner's records to an active user.
import { analyseRecordOwnership, type OwnershipResult } from "../../bridge/admin-fixes";
import { ObjectAuditFrame } from "./AuditFrame";
import { grouped } from "./format";
import { useAuditRun, useObjectChoice } from "./hooks";
import { barWidth, OWNERSHIP_TEXTS, ownershipSummary, share, shareText } from "./ownership-model";
import { ReassignCell, useReassign } from "./ReassignDialog";
import "./ownership.css";

export function OwnershipTab() {
  const audit = useAuditRun<OwnershipResult>(OWNERSHIP_TEXTS.failed);
  const choice = useObjectChoice(audit.clear);
  const { org, objectName } = choice;
  const r = audit.result;
  const orgName = choice.orgName;
  const analyse = (name: string) => void audit.run(() => analyseRecordOwnership(org.connectionId, name));
  const reassign = useReassign(org.connectionId, orgName, false, (moved) => analyse(moved.objectName));

  return (
    <ObjectAuditFrame audit={audit} texts={OWNERSHIP_TEXTS} choice={choice} onRun={() => analyse(objectName)}>
      {r && (
        <>
          <Summary result={r} />
          {r.owners.length > 0 && (
            <div className="audit-scroll">
              <table className="audit-table sticky-head">
                <thead>
                  <tr>
                    <th>Owner</th>
                    <th className="num">Records</th>
                    <th>Share</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {r.owners.map((o, i) => {
                    const s = share(o.record_count, r.total_records);
                    return (
                      <tr key={`${i}:${o.owner_id}`}>
                        <td>
                          {o.owner_name} <span className="muted small mono">{o.owner_id}</span>
                        </td>
                        <td className="num">{grouped(o.record_count)}</td>
                        <td>
                          <div className="share">
                            <span className="share-bar" aria-hidden="true">
                              <span style={{ width: barWidth(s) }} />
                            </span>
                            {shareText(s)}
                          </div>
                        </td>
                        <ReassignCell
                          group={{ objectName: r.object_name, ownerId: o.owner_id, ownerName: o.owner_name }}
                          onPick={reassign.pick}
                        />
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
          {reassign.dialog}
        </>
      )}
    </ObjectAuditFrame>
  );
}

function Summary({ result }: { result: OwnershipResult }) {
  const s = ownershipSummary(result);
  return (
    <div className="audit-summary">
      <p className="audit-summary-text ownership-summary">
        <span>
          <strong>{s.total}</strong>
          {s.middle}
          <strong>{s.owners}</strong>
          {s.end}
        </span>
      </p>
    </div>
  );
}
