// "Sheet assistant": questions about the active sheet answered by the local model from the sheet as it is
// now, and proposed edits the user sees in full before any cell is written.
import { useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useState } from "react";
import {
  excelLiveApplyEdit,
  excelLiveAsk,
  excelLiveProposeEdit,
  type EditProposal,
  type LiveLinkEntry,
  type SheetAnswer,
} from "../../bridge/live";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { markReviewsOutdated } from "./hooks";
import {
  DISCARDED_TEXT,
  SHOWN_ANSWER_ROWS,
  hintText,
  historyFor,
  ignoredText,
  nothingToChangeText,
  proposalHeadline,
  rowsNote,
  shownChanges,
  valueText,
  writtenText,
  type AssistantEntry,
  type AssistantMode,
} from "./model";

function Toggle({ what, children }: { what: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" className="btn-link" onClick={() => setOpen(!open)}>
        {open ? "Hide" : "Show"} {what}
      </button>
      {open ? children : null}
    </div>
  );
}

function AnswerView({ answer }: { answer: SheetAnswer }) {
  const note = rowsNote(answer);
  return (
    <div>
      <p>{answer.answer}</p>
      {answer.sql !== "" ? (
        <Toggle what="how this was worked out">
          <pre className="live-sql">{answer.sql}</pre>
          {answer.rows.length > 0 ? (
            <table className="live-table">
              <thead>
                <tr>
                  {answer.columns.map((c) => (
                    <th key={c}>{c}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {answer.rows.slice(0, SHOWN_ANSWER_ROWS).map((row, i) => (
                  <tr key={i}>
                    {row.map((cell, j) => (
                      <td key={j}>{cell}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          ) : null}
          {note ? <p className="muted small">{note}</p> : null}
        </Toggle>
      ) : null}
    </div>
  );
}

function ProposalView({
  proposal,
  outcome,
  writing,
  onWrite,
  onDiscard,
}: {
  proposal: EditProposal;
  outcome: string | undefined;
  writing: boolean;
  onWrite: () => void;
  onDiscard: () => void;
}) {
  if (proposal.changes.length === 0) return <p>{nothingToChangeText(proposal)}</p>;
  const { shown, more } = shownChanges(proposal);
  const ignored = ignoredText(proposal);
  return (
    <div>
      <p>{proposalHeadline(proposal)}</p>
      <ul className="live-rows">
        {shown.map((c) => (
          <li key={`${c.addr}:${c.field}`}>
            {c.label ?? c.addr} {c.field}: <s>{valueText(c.old)}</s> → {valueText(c.new)}
          </li>
        ))}
      </ul>
      {more ? <p className="muted small">{more}</p> : null}
      {ignored ? <p className="muted small">{ignored}</p> : null}
      <Toggle what="how the rows were picked">
        <pre className="live-sql">{proposal.sql}</pre>
      </Toggle>
      {outcome ? (
        <p className="small">{outcome}</p>
      ) : (
        <div className="live-actions">
          <button type="button" className="btn btn-primary" disabled={writing} onClick={onWrite}>
            {writing ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
            Write to sheet
          </button>
          <button type="button" className="btn" disabled={writing} onClick={onDiscard}>
            Discard
          </button>
        </div>
      )}
    </div>
  );
}

export function AssistantPanel({ link }: { link: LiveLinkEntry }) {
  const queryClient = useQueryClient();
  const [mode, setMode] = useState<AssistantMode>("ask");
  const [input, setInput] = useState("");
  const [entries, setEntries] = useState<AssistantEntry[]>([]);
  const [busy, setBusy] = useState(false);
  const [writing, setWriting] = useState<number | null>(null);

  const update = (index: number, patch: Partial<AssistantEntry>) =>
    setEntries((list) => list.map((e, i) => (i === index ? { ...e, ...patch } : e)));

  const submit = async () => {
    const text = input.trim();
    if (text === "" || busy) return;
    setInput("");
    const index = entries.length;
    const history = historyFor(entries);
    setEntries((list) => [...list, { mode, question: text }]);
    setBusy(true);
    try {
      if (mode === "ask")
        update(index, { answer: await excelLiveAsk(link.workbook, link.sheet, text, history) });
      else update(index, { proposal: await excelLiveProposeEdit(link.workbook, link.sheet, text) });
    } catch (err) {
      update(index, { error: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  const write = async (index: number, proposal: EditProposal) => {
    setWriting(index);
    try {
      const result = await excelLiveApplyEdit(link.workbook, link.sheet, proposal.changes);
      update(index, { outcome: writtenText(result.written, result.skipped) });
      markReviewsOutdated(queryClient);
    } catch (err) {
      notify.error(errorText(err));
    } finally {
      setWriting(null);
    }
  };

  return (
    <section className="card live-panel" aria-labelledby="live-assistant-title">
      <h2 id="live-assistant-title">Sheet assistant</h2>
      <p className="muted small">
        Answered on this computer by the local model, from the sheet as it is now.
      </p>
      <div className="live-tabs" role="tablist" aria-label="Assistant mode">
        {(["ask", "edit"] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="tab"
            aria-selected={mode === m}
            className={`btn${mode === m ? " on" : ""}`}
            onClick={() => setMode(m)}
          >
            {m === "ask" ? "Ask" : "Edit the sheet"}
          </button>
        ))}
      </div>
      <form
        className="live-ask"
        onSubmit={(ev) => {
          ev.preventDefault();
          void submit();
        }}
      >
        <input
          className="input"
          aria-label={mode === "ask" ? "Question" : "Change"}
          placeholder={mode === "ask" ? "Ask about these rows" : "Describe the change"}
          value={input}
          onChange={(ev) => setInput(ev.target.value)}
        />
        <button type="submit" className="btn btn-primary" disabled={input.trim() === "" || busy}>
          {mode === "ask" ? "Ask" : "Propose"}
        </button>
      </form>
      {entries.length === 0 ? <p className="muted small">{hintText(mode)}</p> : null}
      <ol className="live-entries">
        {entries.map((e, i) => (
          <li key={i} className="live-entry">
            <div className="live-bubble">{e.mode === "edit" ? `Edit: ${e.question}` : e.question}</div>
            {e.error ? (
              <p className="text-danger small">{e.error}</p>
            ) : e.answer ? (
              <AnswerView answer={e.answer} />
            ) : e.proposal ? (
              <ProposalView
                proposal={e.proposal}
                outcome={e.outcome}
                writing={writing === i}
                onWrite={() => void write(i, e.proposal!)}
                onDiscard={() => update(i, { outcome: DISCARDED_TEXT })}
              />
            ) : (
              <p className="muted small">
                <Loader2 size={12} className="spin" aria-hidden="true" />{" "}
                {e.mode === "ask" ? "Reading the sheet and working it out…" : "Working out the changes…"}
              </p>
            )}
          </li>
        ))}
      </ol>
    </section>
  );
}
