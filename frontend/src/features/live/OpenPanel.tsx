// The open panel: an org, a saved query or a typed one, and the button that opens it as a live workbook.
import { useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useSavedQueries, useUsableConnections } from "../data/hooks";
import { pullLiveAction } from "./actions";
import type { LiveStatus } from "../../bridge/live";
import { DEFAULT_QUERY, hostNote, OPEN_IN_HOST, OPEN_PANEL_CLOSING, OPEN_PANEL_TEXT } from "./model";

export function OpenPanel({
  onOpened,
  onCancel,
  status,
}: {
  onOpened: () => void;
  onCancel: (() => void) | null;
  /** The last live status: said before the user tries when Calc is missing or cannot show a window. */
  status?: LiveStatus;
}) {
  const queryClient = useQueryClient();
  const orgs = useUsableConnections();
  const saved = useSavedQueries().data ?? [];
  const [org, setOrg] = useState("");
  const [savedId, setSavedId] = useState("");
  const [soql, setSoql] = useState(DEFAULT_QUERY);
  const [running, setRunning] = useState(false);
  const note = hostNote(status);
  const missing = status?.host?.installed === false;

  useEffect(() => {
    if (!orgs.some((c) => c.id === org) && orgs.length > 0) setOrg(orgs[0]!.id);
  }, [orgs, org]);

  const choose = (id: string) => {
    setSavedId(id);
    const query = saved.find((s) => s.id === id);
    if (!query) return;
    setSoql(query.soql_text);
    if (query.connection_id && orgs.some((c) => c.id === query.connection_id)) setOrg(query.connection_id);
  };

  const open = async () => {
    if (running || org === "" || soql.trim() === "") return;
    setRunning(true);
    const label = saved.find((s) => s.id === savedId)?.name ?? null;
    const result = await pullLiveAction(org, soql, label, queryClient);
    setRunning(false);
    if (result) onOpened();
  };

  return (
    <section className="card live-open" aria-labelledby="live-open-title">
      <h2 id="live-open-title">{OPEN_IN_HOST}</h2>
      <p className="muted">{OPEN_PANEL_TEXT}</p>
      <div className="live-open-fields">
        <label className="field">
          <span>Org</span>
          <select className="input" value={org} onChange={(ev) => setOrg(ev.target.value)}>
            {orgs.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>Saved query</span>
          <select className="input" value={savedId} onChange={(ev) => choose(ev.target.value)}>
            <option value="">None (write a query below)</option>
            {saved.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label className="field">
        <span>Query</span>
        <textarea
          className="input live-soql"
          rows={3}
          value={soql}
          onChange={(ev) => {
            setSoql(ev.target.value);
            setSavedId("");
          }}
        />
      </label>
      {note ? (
        <p className="live-host-note" role="note">
          {note}
        </p>
      ) : null}
      <div className="live-actions">
        <button
          type="button"
          className="btn btn-primary"
          disabled={missing || running || org === "" || soql.trim() === ""}
          onClick={() => void open()}
        >
          {running ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
          {OPEN_IN_HOST}
        </button>
        {onCancel ? (
          <button type="button" className="btn" onClick={onCancel}>
            Cancel
          </button>
        ) : null}
      </div>
      <p className="muted small">{OPEN_PANEL_CLOSING}</p>
    </section>
  );
}
