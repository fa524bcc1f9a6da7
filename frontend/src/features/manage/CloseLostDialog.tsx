// Closes the open opportunities of one stale signal as lost: the org's closed-lost stages to choose
// from, the deals the signal lists, and the stage written to exactly those deals.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import {
  applyFieldUpdate,
  listClosedLostStages,
  previewStaleClose,
  type StaleCloseKind,
} from "../../bridge/admin-fixes";
import { FixChoice, FixDialog, useFixPreview } from "./FixDialog";
import { CLOSE_WORDS, chosenStage, closeButton, closeDescription, NO_STAGE } from "./fix-model";

const FIVE_MINUTES = 5 * 60_000;

export function CloseLostDialog({
  connectionId,
  orgName,
  kind,
  days,
  onCancel,
  onDone,
}: {
  connectionId: string;
  orgName: string;
  kind: StaleCloseKind;
  days: number;
  onCancel: () => void;
  onDone: () => void;
}) {
  const stages = useQuery({
    queryKey: ["closed_lost_stages", connectionId],
    queryFn: () => listClosedLostStages(connectionId),
    staleTime: FIVE_MINUTES,
  });
  const preview = useFixPreview(["stale", connectionId, kind, days], () =>
    previewStaleClose(connectionId, kind, days),
  );
  const [picked, setPicked] = useState("");
  const listed = stages.data ?? [];
  const stage = chosenStage(listed, picked);

  return (
    <FixDialog
      words={CLOSE_WORDS}
      description={closeDescription(kind, days)}
      choice={(writing) => (
        <>
          <FixChoice
            label="Closed-lost stage"
            value={stage}
            disabled={stages.isPending || writing}
            onChange={setPicked}
          >
            {stages.isPending ? (
              <option value="" />
            ) : listed.length === 0 ? (
              <option value="">{NO_STAGE}</option>
            ) : (
              listed.map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))
            )}
          </FixChoice>
          {stages.isError && <p className="audit-error small">Couldn't load the closed-lost stages.</p>}
        </>
      )}
      chosen={stage !== ""}
      preview={preview}
      connectionId={connectionId}
      orgName={orgName}
      objectName="Opportunity"
      confirm={[
        ["Field", "StageName"],
        ["New value", stage || "-"],
      ]}
      applyLabel={closeButton}
      onApply={(ids) => applyFieldUpdate(connectionId, "Opportunity", ids, "StageName", stage)}
      onCancel={onCancel}
      onDone={onDone}
    />
  );
}
