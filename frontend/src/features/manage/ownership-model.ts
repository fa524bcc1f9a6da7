// The Ownership tab's rules and texts: the summary line (with its emphasised figures), each owner's share
// of the records with the width of its bar.
import type { OwnershipResult } from "../../bridge/admin-fixes";
import { plural } from "../../ui/plural";
import { grouped } from "./format";

export const OWNERSHIP_TEXTS = {
  run: "Analyse ownership",
  before: "Pick an object to see how records are distributed across owners",
  running: "Analysing ownership…",
  failed: "Ownership analysis failed: ",
};

/** The summary line in parts; total and owners are shown emphasised. */
export function ownershipSummary(
  r: OwnershipResult,
  locale?: string,
): { total: string; middle: string; owners: string; end: string } {
  const n = r.owners.length;
  return {
    total: grouped(r.total_records, locale),
    middle: ` total ${r.object_name} records across `,
    owners: String(n),
    end: ` ${plural(n, "owner")}`,
  };
}

/** The owner's share in per cent, to one decimal; 0 when there are no records. */
export function share(recordCount: number, total: number): number {
  return total === 0 ? 0 : Math.round((recordCount / total) * 1000) / 10;
}

export function shareText(s: number): string {
  return `${s.toFixed(1)}%`;
}

/** The bar is as wide as the share, but never narrower than half a per cent. */
export function barWidth(s: number): string {
  return `${Math.max(s, 0.5)}%`;
}
