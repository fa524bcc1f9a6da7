// The Enrich tab's rules and texts: which fields are offered, the defaults, when a run asks first, the
// confirmation's figures, the progress bars, the result lists and every message the tab shows.
import type { FieldDescribe } from "../../bridge/data";
import type { EnrichmentApplySummary, EnrichmentProposal } from "../../bridge/enrichment";
import { plural } from "../../ui/plural";

export const OFFERED_OBJECTS = ["Account", "Lead"] as const;
export const CONFIRM_THRESHOLD = 200;
export const RUN_CAP = 5_000;
const READ_BATCH = 2_000;
const WRITE_BATCH = 200;

/**
 * Why a run has nothing to do. Only blanks are enriched by default, so a count of 0 may mean that no record
 * has an address to read or that every record with one has the field filled: `withAddress` is the count
 * of the records with an address whatever the field holds, or null where it is not known.
 */
export function noCandidatesText(
  request: { objectName: string; urlField: string; targetField: string; mode: "blanks" | "all" },
  withAddress: number | null,
): string {
  const { objectName, urlField, targetField } = request;
  if (request.mode === "blanks" && withAddress !== null && withAddress > 0)
    return `Nothing to enrich: every ${objectName} with a ${urlField} already has a value in ${targetField}. Choose "Review populated too" to check those values.`;
  if (request.mode === "blanks" && withAddress === null)
    return `Nothing to enrich: no ${objectName} has a ${urlField} with ${targetField} left blank.`;
  return `Nothing to enrich: no ${objectName} has a ${urlField} to read.`;
}

const WEBSITE_WORDS = [
  "url",
  "uri",
  "website",
  "web site",
  "web",
  "domain",
  "homepage",
  "home page",
  "site",
  "link",
];

export function formatNumber(n: number, locale?: string): string {
  return n.toLocaleString(locale);
}

function byLabel(a: FieldDescribe, b: FieldDescribe): number {
  return a.label.localeCompare(b.label);
}

function escapeForPattern(word: string): string {
  return word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const WEBSITE_PATTERNS = WEBSITE_WORDS.map(
  (w) => new RegExp(`(^|[^a-z0-9])${escapeForPattern(w)}($|[^a-z0-9])`, "i"),
);

/** A name or label holding one of the website words as a whole word, in any case. */
export function looksLikeWebsite(field: Pick<FieldDescribe, "name" | "label">): boolean {
  return WEBSITE_PATTERNS.some((p) => p.test(field.name) || p.test(field.label));
}

export interface FieldGroups {
  urlFields: FieldDescribe[];
  textFields: FieldDescribe[];
  picklists: FieldDescribe[];
}

export function fieldGroups(fields: FieldDescribe[]): FieldGroups {
  const urlFields = fields.filter((f) => f.field_type === "url").sort(byLabel);
  const textFields = fields
    .filter((f) => f.field_type === "string")
    .sort((a, b) => {
      const web = Number(looksLikeWebsite(b)) - Number(looksLikeWebsite(a));
      return web !== 0 ? web : byLabel(a, b);
    });
  const picklists = fields.filter((f) => f.field_type === "picklist" && f.updateable).sort(byLabel);
  return { urlFields, textFields, picklists };
}

/** The first of the offered objects the org has, or "". */
export function defaultObject(orgObjects: string[]): string {
  return OFFERED_OBJECTS.find((name) => orgObjects.includes(name)) ?? "";
}

export function offeredObjects<T extends { name: string }>(orgObjects: T[]): T[] {
  return OFFERED_OBJECTS.flatMap((name) => orgObjects.filter((o) => o.name === name));
}

export function defaultUrlField(groups: FieldGroups): string {
  return groups.urlFields[0]?.name ?? groups.textFields.find(looksLikeWebsite)?.name ?? "";
}

export function defaultTargetField(groups: FieldGroups): string {
  if (groups.picklists.some((f) => f.name === "Industry")) return "Industry";
  return groups.picklists[0]?.name ?? "";
}

/** What a count leads to. */
export function afterCount(count: number): "none" | "confirm" | "start" {
  if (count === 0) return "none";
  return count > CONFIRM_THRESHOLD ? "confirm" : "start";
}

export interface ConfirmTexts {
  title: string;
  warning: string | null;
  sites: string;
  api: string;
  note: string;
  button: string;
}

export function confirmTexts(n: number, locale?: string): ConfirmTexts {
  const k = Math.min(n, RUN_CAP);
  const f = (v: number) => formatNumber(v, locale);
  return {
    title: `Enrich ${f(k)} records?`,
    warning:
      n > RUN_CAP
        ? `${f(n)} records match, but a single run is capped at ${f(RUN_CAP)}. The first ${f(RUN_CAP)} will be processed - narrow the scope or run again for the rest.`
        : null,
    sites: f(k),
    api: `~${f(Math.ceil(k / READ_BATCH))} / up to ${f(Math.ceil(k / WRITE_BATCH))}`,
    note: `You'll make ${f(k)} requests to third-party websites - please run large batches considerately.`,
    button: `Crawl ${f(k)}`,
  };
}

export function dailyApiText(
  remaining: number | null | undefined,
  max: number | null | undefined,
  locale?: string,
) {
  if (remaining == null || max == null) return null;
  return `${formatNumber(remaining, locale)} / ${formatNumber(max, locale)}`;
}

export interface BarFigures {
  count: string;
  percent: number;
}

export function barFigures(value: number, total: number): BarFigures {
  return {
    count: total !== 0 ? `${value} / ${total}` : `${value}`,
    percent: total === 0 ? 0 : Math.round((value / total) * 100),
  };
}

export function crawlComplete(crawled: number, total: number): boolean {
  return total > 0 && crawled >= total;
}

export interface RunSummary {
  total: number;
  proposed: number;
  skipped: number;
  failed: number;
}

export function summaryLine(s: RunSummary): string {
  return `Done: ${s.proposed} proposal${plural(s.proposed, "", "s")}, ${s.skipped} unchanged/unknown, ${s.failed} couldn't be read.`;
}

export function finishedMessage(proposed: number): string {
  return `Enrichment finished: ${proposed} proposal${plural(proposed, "", "s")} to review.`;
}

export function selectedLine(selected: number, listed: number): string {
  return `${selected} of ${listed} proposal${plural(listed, "", "s")} selected`;
}

export interface ApplyReport {
  tone: "success" | "warning" | "error";
  text: string;
}

/**
 * What an apply of `requested` proposals did, as it happened: how many values Salesforce took, how many
 * it refused and why, how many were never sent because the write stopped (and why), and how many were no
 * longer pending. Only a run where every requested value was written is a plain success.
 */
export function applyReport(
  summary: EnrichmentApplySummary,
  requested: number,
  locale?: string,
): ApplyReport {
  const f = (v: number) => formatNumber(v, locale);
  // A reason goes inside the sentence, so its own closing full stop goes.
  const clause = (t: string) => t.trim().replace(/\.+$/, "");
  const written = summary.succeeded;
  const failed = summary.failed;
  const notSent = summary.not_written ?? 0;
  const gone = Math.max(0, requested - written - failed - notSent);
  const parts: string[] = [
    written > 0 ? `Applied ${f(written)} value${plural(written, "", "s")}` : "Nothing was applied",
  ];
  if (failed > 0) {
    const reasons = [...new Set(summary.errors.map(clause).filter((e) => e !== ""))];
    parts.push(`${f(failed)} failed${reasons.length > 0 ? ` (${reasons.join("; ")})` : ""}`);
  }
  if (notSent > 0) {
    const why = summary.stopped ? clause(summary.stopped.message) : "";
    parts.push(`${f(notSent)} not sent because the write stopped${why ? `: ${why}` : ""}`);
  }
  if (gone > 0) parts.push(`${f(gone)} no longer pending`);
  const text = `${parts.join(", ")}.`;
  if (failed === 0 && notSent === 0 && gone === 0) return { tone: "success", text };
  return { tone: written === 0 && (failed > 0 || notSent > 0) ? "error" : "warning", text };
}

/** The address without its "http://" or "https://", cut to `limit` characters. */
export function shortUrl(url: string, limit: number): string {
  const bare = url.replace(/^https?:\/\//, "");
  return Array.from(bare).slice(0, limit).join("");
}

export const OTHER_OUTCOMES = [
  { outcome: "unchanged", label: "Unchanged", description: "the model agreed with the current value" },
  { outcome: "unknown", label: "Unknown", description: "couldn't classify from the page" },
  { outcome: "parked", label: "Parked / for sale", description: "domain-for-sale or empty page" },
  { outcome: "unreadable", label: "Unreadable", description: "couldn't fetch, was blocked, or timed out" },
] as const;

export interface OutcomeGroup {
  outcome: string;
  label: string;
  description: string;
  rows: EnrichmentProposal[];
}

/** The groups of the non-proposal outcomes that have rows, in the tab's order, rows in list order. */
export function outcomeGroups(results: EnrichmentProposal[]): OutcomeGroup[] {
  return OTHER_OUTCOMES.map((g) => ({ ...g, rows: results.filter((r) => r.outcome === g.outcome) })).filter(
    (g) => g.rows.length > 0,
  );
}

/** Clicking a group opens it, or closes it when it is the open one. */
export function toggleGroup(open: string | null, clicked: string): string | null {
  return open === clicked ? null : clicked;
}

export function toggleSelection(selected: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

export function emptyText(objectChosen: boolean): string {
  return objectChosen
    ? "No proposals yet. Click Enrich to crawl and classify."
    : "Pick an object, a URL field to crawl, and a picklist to populate.";
}

export function resultKeys(connectionId: string, objectName: string, targetField: string) {
  return {
    proposals: ["enrichment_proposals", connectionId, objectName, targetField] as const,
    results: ["enrichment_results", connectionId, objectName, targetField] as const,
  };
}

/** A payload of "enrichment:done" read defensively: numbers, 0 where missing. */
export function readSummary(payload: unknown): RunSummary {
  const p = (payload ?? {}) as Record<string, unknown>;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { total: n(p.total), proposed: n(p.proposed), skipped: n(p.skipped), failed: n(p.failed) };
}
