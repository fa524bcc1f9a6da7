// The shape of a related-object view: which children of the anchor object can be added, with which fields.
import type { ChildRelationship, RelatedSpec } from "../../bridge/data";
import type { ViewDefinition } from "../../bridge/pools";
import { hasHiddenObjectSuffix, SALES_CLOUD_OBJECTS } from "./object-lists";

export const CHILD_ORDER = SALES_CLOUD_OBJECTS;

export function isHiddenObject(name: string): boolean {
  return hasHiddenObjectSuffix(name) || name.includes("__MISSING LABEL__");
}

const DEFAULT_FIELDS: Record<string, string[]> = {
  Opportunity: ["Id", "Name", "StageName", "Amount", "CloseDate", "NextStep"],
  Contact: ["Id", "FirstName", "LastName", "Title", "Email", "Phone"],
  Case: ["Id", "CaseNumber", "Subject", "Status", "Priority"],
  Task: ["Id", "Subject", "Status", "ActivityDate"],
  OpportunityLineItem: ["Id", "Quantity", "UnitPrice", "TotalPrice"],
};

export function defaultFields(objectName: string): string[] {
  return DEFAULT_FIELDS[objectName] ?? ["Id", "Name"];
}

export function pluralName(name: string): string {
  if (name === "Opportunity") return "Opportunities";
  if (name === "Case") return "Cases";
  if (name.endsWith("y")) return `${name.slice(0, -1)}ies`;
  if (name.endsWith("s")) return name;
  return `${name}s`;
}

/**
 * The chosen fields the object really has, once its describe is known. A default list may name a field
 * the object lacks (OpportunityContactRole has no Name), and a query naming it would be refused.
 */
export function fieldsOnObject(fields: string[], known: { name: string }[] | undefined): string[] {
  if (!known) return fields;
  const names = new Set(known.map((f) => f.name));
  return fields.filter((f) => names.has(f));
}

/** The ticked objects' field lists without the fields their describes (where known) do not have. */
export function tickedOnObjects(
  ticked: Record<string, string[]>,
  describeOf: (objectName: string) => { name: string }[] | undefined,
): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [name, fields] of Object.entries(ticked)) out[name] = fieldsOnObject(fields, describeOf(name));
  return out;
}

export interface Candidate {
  object_name: string;
  parent_field: string;
  parent?: string;
  hint?: string;
}

const GRANDCHILDREN: (Candidate & { parent: string })[] = [
  {
    object_name: "OpportunityContactRole",
    parent_field: "OpportunityId",
    parent: "Opportunity",
    hint: "links contacts to deals (Role, IsPrimary)",
  },
];

function orderOf(name: string): number {
  const i = CHILD_ORDER.indexOf(name);
  return i < 0 ? CHILD_ORDER.length : i;
}

export function candidates(children: ChildRelationship[], ticked: Record<string, string[]>): Candidate[] {
  const seen = new Set<string>();
  const rows: Candidate[] = [];
  for (const child of children) {
    if (!child.relationship_name || isHiddenObject(child.child_sobject)) continue;
    const key = `${child.child_sobject}\u0000${child.field}`;
    if (seen.has(key)) continue;
    seen.add(key);
    rows.push({ object_name: child.child_sobject, parent_field: child.field });
  }
  rows.sort(
    (a, b) =>
      orderOf(a.object_name) - orderOf(b.object_name) ||
      (a.object_name < b.object_name ? -1 : a.object_name > b.object_name ? 1 : 0),
  );
  return [...rows, ...GRANDCHILDREN.filter((g) => ticked[g.parent] !== undefined)];
}

/** The ticked rows in candidate order, leaving out those whose parent is not ticked; no filter is sent. */
export function relatedList(rows: Candidate[], ticked: Record<string, string[]>): RelatedSpec[] {
  return rows
    .filter(
      (r) =>
        ticked[r.object_name] !== undefined && (r.parent === undefined || ticked[r.parent] !== undefined),
    )
    .map((r) => ({
      object_name: r.object_name,
      parent_field: r.parent_field,
      ...(r.parent !== undefined ? { parent: r.parent } : {}),
      fields: ticked[r.object_name]!,
    }));
}

/** The pool name used when the field is left empty: the anchor's plural, "+ related" once anything is ticked. */
export function defaultPoolName(anchorObject: string, ticked: Record<string, string[]>): string {
  const plural = pluralName(anchorObject);
  return Object.keys(ticked).length > 0 ? `${plural} + related` : plural;
}

/** The pool name sent: the field's text trimmed, or the default name when that leaves nothing. */
export function poolNameToSave(text: string, anchorObject: string, ticked: Record<string, string[]>): string {
  const name = text.trim();
  return name === "" ? defaultPoolName(anchorObject, ticked) : name;
}

/** The view a pool is built from: the current query as the anchor and the ticked rows beneath it. */
export function poolDefinition(
  anchorObject: string,
  anchorSoql: string,
  rows: Candidate[],
  ticked: Record<string, string[]>,
): ViewDefinition {
  return { anchor_object: anchorObject, anchor_soql: anchorSoql, related: relatedList(rows, ticked) };
}
