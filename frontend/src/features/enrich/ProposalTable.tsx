// The pending proposals: the selection line, Reject and Apply, and one row per proposal with its record,
// its current and proposed value and the model's evidence.
import { Loader2 } from "lucide-react";
import type { EnrichmentProposal } from "../../bridge/enrichment";
import { selectedLine } from "./model";
import { SiteLink } from "./SiteLink";

export function ProposalTable({
  proposals,
  selected,
  onToggle,
  onReject,
  onApply,
  rejecting,
  applying,
}: {
  proposals: EnrichmentProposal[];
  selected: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onReject: () => void;
  onApply: () => void;
  rejecting: boolean;
  applying: boolean;
}) {
  const count = proposals.filter((p) => selected.has(p.id)).length;
  return (
    <section className="enrich-proposals card" aria-label="Proposals">
      <div className="row-between">
        <span>{selectedLine(count, proposals.length)}</span>
        <span className="enrich-actions">
          <button type="button" className="btn" disabled={count === 0 || rejecting} onClick={onReject}>
            Reject
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={count === 0 || applying}
            onClick={onApply}
          >
            {applying && <Loader2 size={14} className="spin" aria-hidden="true" />}
            Apply {count} to Salesforce
          </button>
        </span>
      </div>
      <table className="enrich-table">
        <thead>
          <tr>
            <th aria-label="Selected" />
            <th>Record</th>
            <th>Current → Proposed</th>
            <th>Evidence</th>
          </tr>
        </thead>
        <tbody>
          {proposals.map((p) => (
            <tr key={p.id}>
              <td>
                <input
                  type="checkbox"
                  aria-label={`Select ${p.record_name}`}
                  checked={selected.has(p.id)}
                  onChange={() => onToggle(p.id)}
                />
              </td>
              <td>
                <div className="enrich-record">{p.record_name}</div>
                <SiteLink url={p.source_url} limit={40} />
              </td>
              <td>
                <span className={p.current_value ? "" : "muted"}>{p.current_value ?? "(blank)"}</span>
                <span className="enrich-arrow" aria-hidden="true">
                  {" → "}
                </span>
                <strong>{p.proposed_value}</strong>
              </td>
              <td className="enrich-evidence">{p.snippet ?? "-"}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
