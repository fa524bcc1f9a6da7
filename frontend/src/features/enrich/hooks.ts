// The Enrich tab's cached reads (the org's objects, the object's fields, daily API figures, the two result
// lists) and its actions: count then start, stop, reject and apply.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import {
  applyEnrichment,
  cancelEnrichment,
  countEnrichmentCandidates,
  listEnrichmentProposals,
  listEnrichmentResults,
  rejectEnrichmentProposals,
  runEnrichment,
  type EnrichmentProposal,
  type EnrichmentRequest,
} from "../../bridge/enrichment";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { demoWriteNote } from "../../lib/shared";
import { enrichmentProgressStore } from "../../stores/frame";
import { afterCount, applyReport, noCandidatesText, resultKeys } from "./model";

const NONE: EnrichmentProposal[] = [];

export function useEnrichmentResults(connectionId: string, objectName: string, targetField: string) {
  const keys = resultKeys(connectionId, objectName, targetField);
  const enabled = connectionId !== "" && objectName !== "" && targetField !== "";
  const proposals = useQuery({
    queryKey: keys.proposals,
    queryFn: () => listEnrichmentProposals(connectionId, objectName, targetField),
    enabled,
  });
  const results = useQuery({
    queryKey: keys.results,
    queryFn: () => listEnrichmentResults(connectionId, objectName, targetField),
    enabled,
  });
  const queryClient = useQueryClient();
  const reload = useCallback(async () => {
    const current = resultKeys(connectionId, objectName, targetField);
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: current.proposals }),
      queryClient.invalidateQueries({ queryKey: current.results }),
    ]);
  }, [queryClient, connectionId, objectName, targetField]);
  // Both lists come again when a run finishes.
  const completedAt = enrichmentProgressStore((s) => s.completedAt);
  useEffect(() => {
    if (completedAt !== 0) void reload();
  }, [completedAt, reload]);
  return { proposals: proposals.data ?? NONE, results: results.data ?? NONE, reload };
}

/** What a run with nothing to do says: a run of blanks asks how many records have an address at all. */
async function nothingToDoText(request: EnrichmentRequest): Promise<string> {
  if (request.mode !== "blanks") return noCandidatesText(request, 0);
  const withAddress = await countEnrichmentCandidates({ ...request, mode: "all" }).catch(() => null);
  return noCandidatesText(request, withAddress);
}

/** Starting a run: the count, the confirmation request when it is large, and the run itself. */
export function useStartRun() {
  const [counting, setCounting] = useState(false);
  const [confirm, setConfirm] = useState<{ candidates: number; request: EnrichmentRequest } | null>(null);

  const start = useCallback(async (request: EnrichmentRequest) => {
    setConfirm(null);
    const store = enrichmentProgressStore.getState();
    store.start({
      connectionId: request.connectionId,
      objectName: request.objectName,
      targetField: request.targetField,
    });
    try {
      const records = await runEnrichment(request);
      enrichmentProgressStore.getState().setTotal(records);
      if (records === 0) {
        enrichmentProgressStore.getState().fail();
        notify.info(await nothingToDoText(request));
      }
    } catch (err) {
      enrichmentProgressStore.getState().fail();
      notify.error(`Couldn't start enrichment: ${errorText(err)}`);
    }
  }, []);

  const countThenStart = useCallback(
    async (request: EnrichmentRequest) => {
      setCounting(true);
      try {
        const count = await countEnrichmentCandidates(request);
        const next = afterCount(count);
        if (next === "none") notify.info(await nothingToDoText(request));
        else if (next === "confirm") setConfirm({ candidates: count, request });
        else await start(request);
      } catch (err) {
        notify.error(`Couldn't check record count: ${errorText(err)}`);
      } finally {
        setCounting(false);
      }
    },
    [start],
  );

  return { counting, confirm, closeConfirm: () => setConfirm(null), countThenStart, start };
}

export function stopRun(): void {
  cancelEnrichment().catch((err) => notify.error(errorText(err)));
}

export function useReviewActions(
  connectionId: string,
  objectName: string,
  targetField: string,
  reload: () => Promise<void>,
) {
  const [rejecting, setRejecting] = useState(false);
  const [applying, setApplying] = useState(false);
  const reject = useCallback(
    async (ids: string[]) => {
      setRejecting(true);
      try {
        await rejectEnrichmentProposals(ids);
        await reload();
      } catch (err) {
        notify.error(errorText(err));
      } finally {
        setRejecting(false);
      }
    },
    [reload],
  );
  const apply = useCallback(
    async (ids: string[]) => {
      setApplying(true);
      try {
        const summary = await applyEnrichment(connectionId, objectName, targetField, ids);
        const report = applyReport(summary, ids.length);
        const note = summary.succeeded > 0 ? demoWriteNote(connectionId) : null;
        const text = note === null ? report.text : `${report.text} ${note}`;
        if (report.tone === "success") notify.success(text);
        else if (report.tone === "warning") notify.warning(text);
        else notify.error(text);
        await reload();
      } catch (err) {
        notify.error(`Apply failed: ${errorText(err)}`);
      } finally {
        setApplying(false);
      }
    },
    [connectionId, objectName, targetField, reload],
  );
  return { rejecting, applying, reject, apply };
}
