// The Team tab: the reps a manager picks from the org's users (kept per connection), their state of play
// and, one row at a time, a rep's open deals.
import { useQuery } from "@tanstack/react-query";
import { ChevronRight, Loader2, RefreshCw, X } from "lucide-react";
import { useState } from "react";
import { listOrgUsers, repOpenOpps, teamStateOfPlay } from "../../bridge/admin";
import { errorText } from "../../lib/errors";
import { IconButton } from "../../ui/IconButton";
import { OrgChoice } from "./AuditParts";
import { compact, compactOrDash } from "./format";
import { useOrgChoice } from "./hooks";
import { teamStore } from "./team-store";
import {
  type Cell,
  filterUsers,
  isOverdue,
  membersOf,
  neglectedCell,
  overdueCell,
  relativeDate,
  removeMember,
  sortedIds,
  type TeamMember,
  teamRows,
  todayUtc,
  toggleMember,
  wonCell,
} from "./team-model";

const MINUTE = 60_000;

export function TeamTab() {
  const [openRep, setOpenRep] = useState<string | null>(null);
  const org = useOrgChoice(() => setOpenRep(null));
  const lists = teamStore((s) => s.lists);
  const members = membersOf(lists, org.connectionId);

  return (
    <div className="audit team">
      <div className="audit-tools card">
        <OrgChoice connections={org.connections} value={org.connectionId} onChoose={org.choose} />
        <span className="audit-caption muted small">
          Pick the reps you manage, and see where each of them stands.
        </span>
      </div>
      {org.connectionId !== "" && members.length > 0 && (
        <StateOfPlay
          connectionId={org.connectionId}
          members={members}
          openRep={openRep}
          onToggle={(id) => setOpenRep((o) => (o === id ? null : id))}
        />
      )}
      <Members connectionId={org.connectionId} members={members} />
      {org.connectionId !== "" && <UserList connectionId={org.connectionId} members={members} />}
    </div>
  );
}

function CellText({ cell }: { cell: Cell }) {
  const cls = cell.amber === true ? "amber" : cell.amber === false ? "muted" : undefined;
  return <span className={cls}>{cell.text}</span>;
}

function StateOfPlay({
  connectionId,
  members,
  openRep,
  onToggle,
}: {
  connectionId: string;
  members: TeamMember[];
  openRep: string | null;
  onToggle: (id: string) => void;
}) {
  const ids = sortedIds(members);
  const state = useQuery({
    queryKey: ["team_state", connectionId, ids],
    queryFn: () => teamStateOfPlay(connectionId, ids),
    staleTime: MINUTE,
  });
  const rows = teamRows(state.data ?? [], members);
  return (
    <section className="audit-section" aria-label="State of play">
      <div className="row-between">
        <h2 className="audit-heading">State of play</h2>
        <button
          type="button"
          className="btn btn-sm"
          title="Refresh from Salesforce"
          disabled={state.isFetching}
          onClick={() => void state.refetch()}
        >
          <RefreshCw size={14} className={state.isFetching ? "spin" : undefined} aria-hidden="true" />
          Refresh
        </button>
      </div>
      {state.isPending ? (
        <p className="muted">Loading pipeline…</p>
      ) : state.isError ? (
        <p className="audit-error">Couldn't load pipeline: {errorText(state.error)}</p>
      ) : (
        <table className="audit-table team-table">
          <thead>
            <tr>
              <th>Rep</th>
              <th className="num">Open pipeline</th>
              <th className="num">Overdue</th>
              <th className="num">Neglected</th>
              <th className="num">Won (this qtr)</th>
              <th>Last activity</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <RepRows
                key={row.owner_id}
                connectionId={connectionId}
                row={row}
                open={openRep === row.owner_id}
                onToggle={() => onToggle(row.owner_id)}
              />
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function RepRows({
  connectionId,
  row,
  open,
  onToggle,
}: {
  connectionId: string;
  row: ReturnType<typeof teamRows>[number];
  open: boolean;
  onToggle: () => void;
}) {
  return (
    <>
      <tr className="team-row">
        <td>
          <button type="button" className="team-rep" aria-expanded={open} onClick={onToggle}>
            <ChevronRight size={14} className={open ? "chevron open" : "chevron"} aria-hidden="true" />
            {row.name}
          </button>
        </td>
        <td className="num">
          {compact(row.open_value)} <span className="muted small">· {row.open_count}</span>
        </td>
        <td className="num">
          <CellText cell={overdueCell(row)} />
        </td>
        <td className="num">
          <CellText cell={neglectedCell(row)} />
        </td>
        <td className="num">
          <CellText cell={wonCell(row)} />
        </td>
        <td>{relativeDate(row.last_activity)}</td>
      </tr>
      {open && (
        <tr className="team-deals-row">
          <td colSpan={6}>
            <RepDeals connectionId={connectionId} ownerId={row.owner_id} />
          </td>
        </tr>
      )}
    </>
  );
}

function RepDeals({ connectionId, ownerId }: { connectionId: string; ownerId: string }) {
  const deals = useQuery({
    queryKey: ["rep_opps", connectionId, ownerId],
    queryFn: () => repOpenOpps(connectionId, ownerId),
    staleTime: MINUTE,
  });
  if (deals.isPending) return <p className="muted">Loading deals…</p>;
  if (deals.isError) return <p className="audit-error">Couldn't load deals: {errorText(deals.error)}</p>;
  if (deals.data.length === 0) return <p className="muted">No open opportunities.</p>;
  const today = todayUtc();
  return (
    <table className="audit-table team-deals">
      <thead>
        <tr>
          <th>Deal</th>
          <th>Stage</th>
          <th className="num">Amount</th>
          <th>Close</th>
          <th>Last activity</th>
        </tr>
      </thead>
      <tbody>
        {deals.data.map((d, i) => (
          <tr key={i}>
            <td>{d.name}</td>
            <td>{d.stage}</td>
            <td className="num">{compactOrDash(d.amount)}</td>
            <td>
              {d.close_date === null ? (
                "-"
              ) : isOverdue(d.close_date, today) ? (
                <span className="amber">{d.close_date} (overdue)</span>
              ) : (
                d.close_date
              )}
            </td>
            <td>{relativeDate(d.last_activity)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Members({ connectionId, members }: { connectionId: string; members: TeamMember[] }) {
  const change = teamStore((s) => s.change);
  return (
    <section className="audit-section" aria-label="Members">
      <h2 className="audit-heading">Members ({members.length})</h2>
      {members.length === 0 ? (
        <p className="muted">No one on your team yet. Add the reps you manage from the list below.</p>
      ) : (
        <div className="chips">
          {members.map((m) => (
            <span key={m.id} className="chip">
              {m.name}
              <IconButton
                icon={X}
                size={12}
                label={`Remove ${m.name} from team`}
                title="Remove from team"
                onClick={() => change((l) => removeMember(l, connectionId, m.id))}
              />
            </span>
          ))}
        </div>
      )}
    </section>
  );
}

function UserList({ connectionId, members }: { connectionId: string; members: TeamMember[] }) {
  const [query, setQuery] = useState("");
  const change = teamStore((s) => s.change);
  const users = useQuery({
    queryKey: ["org_users", connectionId],
    queryFn: () => listOrgUsers(connectionId, null),
    staleTime: 5 * MINUTE,
  });
  const shown = filterUsers(users.data ?? [], query);
  const picked = new Set(members.map((m) => m.id));
  return (
    <section className="audit-section" aria-label="Users">
      <input
        className="input input-sm team-search"
        type="search"
        placeholder="Search users…"
        aria-label="Search users…"
        value={query}
        onChange={(ev) => setQuery(ev.target.value)}
      />
      {users.isPending ? (
        <p className="muted">
          <Loader2 size={14} className="spin" aria-hidden="true" /> Loading users…
        </p>
      ) : users.isError ? (
        <p className="audit-error">Couldn't load users: {errorText(users.error)}</p>
      ) : shown.length === 0 ? (
        <p className="muted">No matching users.</p>
      ) : (
        <ul className="team-users plain-list">
          {shown.map((u) => (
            <li key={u.id}>
              <label className="team-user">
                <input
                  type="checkbox"
                  checked={picked.has(u.id)}
                  onChange={() => change((l) => toggleMember(l, connectionId, u))}
                />
                <span>{u.name}</span>
                {u.title && <span className="muted small">{u.title}</span>}
              </label>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
