// The Data Quality and Referential Gaps tabs share one shape (a run, a summary line, a table of findings
// with examples); their texts and the reading of each result live here.
import type { CheckFinding, DataQualityResult, ReferentialGapsResult } from "../../bridge/admin";
import { plural } from "../../ui/plural";
import { grouped } from "./format";

/** What both tabs show of a result: the total, the findings and the objects skipped. */
export interface CheckOutcome {
  total: number;
  findings: CheckFinding[];
  skipped: string[];
}

export interface CheckTexts {
  run: string;
  caption: string;
  before: string;
  running: string;
  failed: string;
  clean: string;
  /** The finding's word in the summary line: "issue" or "gap". */
  unit: string;
  column: string;
  skipped: (names: string) => string;
}

export const QUALITY_TEXTS: CheckTexts = {
  run: "Check data quality",
  caption: "Contacts & Leads with missing or malformed emails, or no way to reach them.",
  before: "Find records you can't contact and emails that won't deliver.",
  running: "Checking data quality…",
  failed: "Data-quality audit failed: ",
  clean: "No data-quality issues: emails and contact details look clean.",
  unit: "issue",
  column: "Issue",
  skipped: (names) => `Couldn't check: ${names} (not accessible in this org).`,
};

export const GAPS_TEXTS: CheckTexts = {
  run: "Find referential gaps",
  caption: "Accounts with no contacts, opportunities with no contact roles or products, and more.",
  before: "Find records missing the relationships they should have.",
  running: "Checking relationships…",
  failed: "Referential-gap audit failed: ",
  clean: "No referential gaps: records are linked up as expected.",
  unit: "gap",
  column: "Gap",
  skipped: (names) => `Some checks couldn't run: ${names} (not accessible or not enabled).`,
};

export function qualityOutcome(r: DataQualityResult): CheckOutcome {
  return { total: r.total_issues, findings: r.issues, skipped: r.skipped_objects };
}

export function gapsOutcome(r: ReferentialGapsResult): CheckOutcome {
  return { total: r.total_gaps, findings: r.gaps, skipped: r.skipped_objects };
}

/** The summary line, and whether it is the clean one. */
export function checkSummary(
  o: CheckOutcome,
  texts: CheckTexts,
  locale?: string,
): { clean: boolean; text: string } {
  const n = o.findings.length;
  if (n === 0) return { clean: true, text: texts.clean };
  return {
    clean: false,
    text: `${grouped(o.total, locale)} ${plural(o.total, "record")} across ${n} ${plural(n, texts.unit)}.`,
  };
}

export function checkSkipped(o: CheckOutcome, texts: CheckTexts): string | null {
  return o.skipped.length === 0 ? null : texts.skipped(o.skipped.join(", "));
}
