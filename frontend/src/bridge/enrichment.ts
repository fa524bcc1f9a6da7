// Wrappers of the enrichment commands: counting candidates, starting and stopping a run, the stored
// results, rejecting proposals and applying them to Salesforce.
import { invoke } from "./index";

export type EnrichmentMode = "blanks" | "all";

export interface EnrichmentRequest {
  connectionId: string;
  objectName: string;
  urlField: string;
  targetField: string;
  mode: EnrichmentMode;
}

/** One stored result row of a run. */
export interface EnrichmentProposal {
  id: string;
  record_id: string;
  record_name: string;
  current_value: string | null;
  proposed_value: string | null;
  source_url: string;
  snippet: string | null;
  outcome: string;
  created_at: number;
}

export interface WriteSummary {
  succeeded: number;
  failed: number;
  errors: string[];
}

/** An apply's answer: when a later batch failed, `stopped` is that failure and `not_written` counts the
 * proposals that were not sent (they stay pending); the ones written are no longer pending. */
export interface EnrichmentApplySummary extends WriteSummary {
  not_written?: number;
  stopped?: { code: string; message: string } | null;
}

export function countEnrichmentCandidates(request: EnrichmentRequest): Promise<number> {
  return invoke("count_enrichment_candidates", { ...request });
}

export function runEnrichment(request: EnrichmentRequest): Promise<number> {
  return invoke("run_enrichment", { ...request });
}

export function cancelEnrichment(): Promise<null> {
  return invoke("cancel_enrichment", {});
}

export function listEnrichmentProposals(
  connectionId: string,
  objectName: string,
  targetField: string,
): Promise<EnrichmentProposal[]> {
  return invoke("list_enrichment_proposals", { connectionId, objectName, targetField });
}

export function listEnrichmentResults(
  connectionId: string,
  objectName: string,
  targetField: string,
): Promise<EnrichmentProposal[]> {
  return invoke("list_enrichment_results", { connectionId, objectName, targetField });
}

export function rejectEnrichmentProposals(proposalIds: string[]): Promise<null> {
  return invoke("reject_enrichment_proposals", { proposalIds });
}

export function applyEnrichment(
  connectionId: string,
  objectName: string,
  targetField: string,
  proposalIds: string[],
): Promise<EnrichmentApplySummary> {
  return invoke("apply_enrichment", { connectionId, objectName, targetField, proposalIds });
}
