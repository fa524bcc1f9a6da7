// The records that gave no proposal, one collapsible group per outcome; at most one group is open.
import { ChevronDown, ChevronRight } from "lucide-react";
import type { OutcomeGroup } from "./model";
import { SiteLink } from "./SiteLink";

export function OtherOutcomes({
  groups,
  open,
  onToggle,
}: {
  groups: OutcomeGroup[];
  open: string | null;
  onToggle: (outcome: string) => void;
}) {
  return (
    <section className="enrich-other" aria-label="Other outcomes">
      <h3 className="section-title">Other outcomes</h3>
      {groups.map((g) => {
        const isOpen = open === g.outcome;
        return (
          <div key={g.outcome} className="enrich-group card">
            <button
              type="button"
              className="enrich-group-head"
              aria-expanded={isOpen}
              onClick={() => onToggle(g.outcome)}
            >
              {isOpen ? (
                <ChevronDown size={14} aria-hidden="true" />
              ) : (
                <ChevronRight size={14} aria-hidden="true" />
              )}
              <span className="enrich-group-label">{g.label}</span>
              <span className="muted small">{g.description}</span>
              <span className="enrich-group-count">{g.rows.length}</span>
            </button>
            {isOpen && (
              <ul className="plain-list enrich-group-rows">
                {g.rows.map((r) => (
                  <li key={r.id}>
                    <span>{r.record_name}</span> <SiteLink url={r.source_url} limit={32} />
                  </li>
                ))}
              </ul>
            )}
          </div>
        );
      })}
    </section>
  );
}
