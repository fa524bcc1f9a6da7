// The Inactive Owners tab: records still owned by deactivated users, per owner and object, and the
// model's recommendation of whose records to reassign first, and the reassignment of a group's records.
import { analyseInactiveOwners, type InactiveOwnersResult, narrateInactiveOwners } from "../../bridge/admin";
import { AuditFrame } from "./AuditFrame";
import { OrgChoice } from "./AuditParts";
import { compactOrDash, grouped } from "./format";
import { useAuditRun, useChatModelReady, useOrgChoice } from "./hooks";
import { INACTIVE_TEXTS, inactiveSkipped, inactiveSummary } from "./inactive-model";
import { ReassignCell, useReassign } from "./ReassignDialog";

export function InactiveTab() {
  const audit = useAuditRun<InactiveOwnersResult>(INACTIVE_TEXTS.failed);
  const org = useOrgChoice(audit.clear);
  const ready = useChatModelReady();
  const r = audit.result;
  const orgName = org.connections.find((c) => c.id === org.connectionId)?.name ?? "";
  const rerun = () => void audit.run(() => analyseInactiveOwners(org.connectionId));
  const reassign = useReassign(org.connectionId, orgName, true, rerun);

  return (
    <AuditFrame
      audit={audit}
      texts={INACTIVE_TEXTS}
      choices={<OrgChoice connections={org.connections} value={org.connectionId} onChoose={org.choose} />}
      disabled={org.connectionId === ""}
      onRun={rerun}
      summary={
        r && {
          ...inactiveSummary(r),
          offered: r.groups.length > 0 && ready,
          onSummarise: () => void audit.summarise(narrateInactiveOwners),
          skipped: inactiveSkipped(r),
        }
      }
    >
      {r && (
        <>
          {r.groups.length > 0 && (
            <div className="audit-scroll">
              <table className="audit-table sticky-head">
                <thead>
                  <tr>
                    <th>Deactivated owner</th>
                    <th>Object</th>
                    <th className="num">Records</th>
                    <th className="num">Value</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {r.groups.map((g, i) => (
                    <tr key={`${i}:${g.owner_id}`}>
                      <td>{g.owner_name}</td>
                      <td>{g.object_name}</td>
                      <td className="num">{grouped(g.record_count)}</td>
                      <td className="num">{compactOrDash(g.total_amount)}</td>
                      <ReassignCell
                        group={{ objectName: g.object_name, ownerId: g.owner_id, ownerName: g.owner_name }}
                        onPick={reassign.pick}
                      />
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          {reassign.dialog}
        </>
      )}
    </AuditFrame>
  );
}
