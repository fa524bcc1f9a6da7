// Wrappers of the Manage screen's org-health summary and of the admin pool behind its Ask tab; the four
// audits the health check runs are those of admin.ts.
import {
  analyseDataQuality,
  analyseInactiveOwners,
  analyseReferentialGaps,
  type DataQualityResult,
  type InactiveOwnersResult,
  type ReferentialGapsResult,
  type StaleRecordsResult,
} from "./admin";
import { invoke } from "./index";
import type { DataPoolRow } from "./pools";

/** The four org-wide audit results the health check shows and the summary reads back. */
export interface OrgHealthResults {
  inactive: InactiveOwnersResult;
  stale: StaleRecordsResult;
  quality: DataQualityResult;
  gaps: ReferentialGapsResult;
}

/** Neither inactiveDays nor objects is sent, so the audit's own defaults apply. */
export function analyseStaleRecordsByDefault(connectionId: string): Promise<StaleRecordsResult> {
  return invoke("analyse_stale_records", { connectionId });
}

/**
 * The health check: the four audits of the connection at once, each with its own defaults. Once all have
 * answered it gives their results, or fails with the first failure in the order inactive, stale,
 * quality, gaps.
 */
export async function checkOrgHealth(connectionId: string): Promise<OrgHealthResults> {
  const [inactive, stale, quality, gaps] = await Promise.allSettled([
    analyseInactiveOwners(connectionId),
    analyseStaleRecordsByDefault(connectionId),
    analyseDataQuality(connectionId),
    analyseReferentialGaps(connectionId),
  ]);
  for (const answer of [inactive, stale, quality, gaps]) {
    if (answer.status === "rejected") throw answer.reason;
  }
  const value = <T>(answer: PromiseSettledResult<T>) => (answer as PromiseFulfilledResult<T>).value;
  return { inactive: value(inactive), stale: value(stale), quality: value(quality), gaps: value(gaps) };
}

export function narrateOrgHealth(results: OrgHealthResults): Promise<string> {
  const { inactive, stale, quality, gaps } = results;
  return invoke("narrate_org_health", { inactive, stale, quality, gaps });
}

/** The connection's admin pool, or null when it has none. */
export function getAdminPool(connectionId: string): Promise<DataPoolRow | null> {
  return invoke("get_admin_pool", { connectionId });
}

/** What a build left out: a whole object (field null) or one of its fields, and why. */
export interface AdminLeftOut {
  object: string;
  field: string | null;
  reason: string;
}

/** The new admin pool's row and what the org kept out of it. */
export interface AdminPoolBuild extends DataPoolRow {
  left_out?: AdminLeftOut[];
}

/** Pulls the org's users, accounts, contacts and opportunities into a new admin pool, replacing the old. */
export function buildAdminPool(connectionId: string): Promise<AdminPoolBuild> {
  return invoke("build_admin_pool", { connectionId });
}
