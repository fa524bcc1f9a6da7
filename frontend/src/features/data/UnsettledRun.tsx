// The actions History offers on an update run whose answer from Salesforce was lost for some rows: look at
// them again with the same proof as the push (what the org holds now), or set them aside for good.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { type RunLook, recheckSync, setAsideSync, type SettleCounts } from "../../bridge/sync";
import { errorText } from "../../lib/errors";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { counted } from "../../ui/plural";

/** What each action does, told before it is chosen. */
export const LOOK_AGAIN_HINT =
  "Ask Salesforce again whether these writes were made, by what it holds now; nothing is sent or changed.";
export const SET_ASIDE_HINT =
  "Stop looking for these records: the next review offers their rows as new again. Asks first.";

/** What looking again or setting aside did, in a sentence. */
export function settledText(counts: SettleCounts): string {
  if (counts.set_aside > 0) return `${counted(counts.set_aside, "record")} set aside.`;
  const parts: string[] = [];
  if (counts.made > 0) parts.push(`${counted(counts.made, "record")} found in Salesforce`);
  if (counts.not_made > 0) parts.push(`${counted(counts.not_made, "record")} not written`);
  if (counts.not_confirmed > 0) parts.push(`${counted(counts.not_confirmed, "record")} still not confirmed`);
  return parts.length > 0 ? `${parts.join(", ")}.` : "Nothing left to look at.";
}

/** What the last look at a run found, as History keeps telling it after the run is settled. */
export function lookText(look: RunLook, when: string): string {
  const counts = settledText({ ...look, set_aside: 0 });
  return `Looked again ${when}: ${counts}${look.error ? ` ${look.error.charAt(0).toUpperCase()}${look.error.slice(1)}.` : ""}`;
}

/** The question before setting rows aside: they will be offered again, and may already be in Salesforce. */
export function setAsideQuestion(n: number): string {
  return `Salesforce may already hold ${n === 1 ? "this record" : `these ${n.toLocaleString()} records`}. Once set aside, ${
    n === 1 ? "its row is" : "their rows are"
  } no longer looked for: the next review of the file offers ${n === 1 ? "it" : "them"} as new again, and pushing ${
    n === 1 ? "it" : "them"
  } then may create ${n === 1 ? "it" : "them"} a second time.`;
}

export function UnsettledRun({ syncId, notConfirmed }: { syncId: string; notConfirmed: number }) {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  const run = async (action: (id: string) => Promise<SettleCounts>) => {
    setBusy(true);
    try {
      setOutcome(settledText(await action(syncId)));
    } catch (error) {
      setOutcome(errorText(error));
    } finally {
      setBusy(false);
      setAsking(false);
      void queryClient.invalidateQueries({ queryKey: ["sync_history"] });
      void queryClient.invalidateQueries({ queryKey: ["unsettled_syncs"] });
    }
  };
  return (
    <div className="hist-unsettled small">
      <span className="text-warning">
        {counted(notConfirmed, "record")} not confirmed by Salesforce: the answer to the push was lost.
      </span>
      <button
        type="button"
        className="btn btn-sm"
        disabled={busy}
        title={LOOK_AGAIN_HINT}
        onClick={() => void run(recheckSync)}
      >
        Look again
      </button>
      <button
        type="button"
        className="btn btn-sm"
        disabled={busy}
        title={SET_ASIDE_HINT}
        onClick={() => setAsking(true)}
      >
        Set aside
      </button>
      {asking ? (
        <ConfirmDialog
          title={`Set ${counted(notConfirmed, "record")} aside?`}
          description={setAsideQuestion(notConfirmed)}
          confirmLabel="Set aside"
          busy={busy}
          onCancel={() => setAsking(false)}
          onConfirm={() => void run(setAsideSync)}
        />
      ) : null}
      {outcome ? (
        <span className="muted" role="status">
          {outcome}
        </span>
      ) : null}
    </div>
  );
}
