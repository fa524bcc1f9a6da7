// The visual query builder's SOQL: built from the builder's state, and read back from simple SOQL texts. A text
// that uses anything the builder cannot show is refused, so the screen keeps it in its SOQL editor as typed.
import { randomId } from "../../lib/random-id";
export const OPERATORS = [
  "=",
  "!=",
  ">",
  ">=",
  "<",
  "<=",
  "LIKE",
  "NOT LIKE",
  "IN",
  "NOT IN",
  "IS NULL",
  "IS NOT NULL",
] as const;
export type Operator = (typeof OPERATORS)[number];

export interface FilterRow {
  id: string;
  field: string;
  operator: Operator;
  value: string;
}

export type Direction = "ASC" | "DESC";

export interface BuilderState {
  objectName: string;
  fields: string[];
  filters: FilterRow[];
  orderBy: string;
  direction: Direction;
  limit: number;
}

export const DEFAULT_LIMIT = 200;

/** The describe's field types by field name; a field it does not list counts as a text. */
export type FieldTypes = Record<string, { field_type: string } | undefined>;

const UNQUOTED_TYPES = new Set(["int", "double", "currency", "percent", "boolean", "date", "datetime"]);

function isQuoted(field: string, types: FieldTypes): boolean {
  const type = Object.hasOwn(types, field) ? types[field]?.field_type : undefined;
  return !UNQUOTED_TYPES.has(type ?? "string");
}

export function newRowId(): string {
  return randomId("row");
}

/** A SOQL string literal: the backslash is escaped before the quote, so a trailing backslash cannot end it. */
export function quoteLiteral(value: string): string {
  return `'${value.replace(/\\/g, "\\\\").replace(/'/g, "\\'")}'`;
}

function listItems(value: string): string[] {
  return value
    .split(",")
    .map((item) => item.trim())
    .filter((item) => item !== "");
}

/** False for a row the text leaves out (no field, or a blank value where one is needed). */
export function rowTakesPart(row: FilterRow): boolean {
  if (row.field === "") return false;
  if (row.operator === "IS NULL" || row.operator === "IS NOT NULL") return true;
  // A list of commas only would build "IN ()", which Salesforce refuses.
  if (row.operator === "IN" || row.operator === "NOT IN") return listItems(row.value).length > 0;
  return row.value.trim() !== "";
}

function condition(row: FilterRow, types: FieldTypes): string {
  const quoted = isQuoted(row.field, types);
  switch (row.operator) {
    case "IS NULL":
      return `${row.field} = NULL`;
    case "IS NOT NULL":
      return `${row.field} != NULL`;
    case "IN":
    case "NOT IN": {
      const items = listItems(row.value).map((item) => (quoted ? quoteLiteral(item) : item));
      return `${row.field} ${row.operator} (${items.join(", ")})`;
    }
    case "LIKE":
    case "NOT LIKE":
      return `${row.field} ${row.operator} ${quoteLiteral(row.value)}`;
    default:
      return `${row.field} ${row.operator} ${quoted ? quoteLiteral(row.value) : row.value}`;
  }
}

export function buildSoql(state: BuilderState, types: FieldTypes): string {
  if (state.objectName === "") return "";
  const fields = state.fields.length === 0 ? "Id" : state.fields.join(", ");
  let text = `SELECT ${fields}\nFROM ${state.objectName}`;
  const conditions = state.filters.filter(rowTakesPart).map((row) => condition(row, types));
  if (conditions.length > 0) text += `\nWHERE ${conditions.join("\n  AND ")}`;
  if (state.orderBy !== "") text += `\nORDER BY ${state.orderBy} ${state.direction}`;
  text += `\nLIMIT ${state.limit}`;
  return text;
}

export function ensureIdFirst(fields: string[]): string[] {
  return fields.includes("Id") ? fields : ["Id", ...fields];
}

/**
 * Collapses every run of white space outside string literals into one blank; a literal keeps its spacing, so
 * reading a text back never changes the values it compares with.
 */
function normaliseSpace(text: string): string {
  let out = "";
  let inQuote = false;
  let pendingBlank = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (inQuote) {
      out += ch;
      if (ch === "\\" && i + 1 < text.length) out += text[++i];
      else if (ch === "'") inQuote = false;
      continue;
    }
    if (/\s/.test(ch)) {
      pendingBlank = true;
      continue;
    }
    if (pendingBlank && out !== "") out += " ";
    pendingBlank = false;
    out += ch;
    if (ch === "'") inQuote = true;
  }
  return out;
}

/**
 * The text of a literal's inside with its escapes undone, or null when it cannot be rebuilt exactly: an
 * unescaped quote, a dangling backslash, or an escape other than \' and \\ (which building would double).
 */
function unescapeLiteral(inner: string): string | null {
  let out = "";
  for (let i = 0; i < inner.length; i++) {
    const ch = inner[i]!;
    if (ch === "'") return null;
    if (ch !== "\\") {
      out += ch;
      continue;
    }
    const next = inner[i + 1];
    if (next !== "'" && next !== "\\") return null;
    out += next;
    i++;
  }
  return out;
}

/** A quoted text gives its inside unescaped; any other text is left as it is. */
function unquote(text: string): string | null {
  if (text.length >= 2 && text.startsWith("'") && text.endsWith("'"))
    return unescapeLiteral(text.slice(1, -1));
  return text;
}

/** Splits an IN list at the commas outside quotes. */
function splitList(list: string): string[] {
  const items: string[] = [];
  let current = "";
  let inQuote = false;
  for (let i = 0; i < list.length; i++) {
    const ch = list[i]!;
    if (inQuote && ch === "\\" && i + 1 < list.length) {
      current += ch + list[++i];
      continue;
    }
    if (ch === "'") inQuote = !inQuote;
    if (ch === "," && !inQuote) {
      items.push(current);
      current = "";
      continue;
    }
    current += ch;
  }
  items.push(current);
  return items;
}

function listValue(list: string): string | null {
  const values: string[] = [];
  for (const raw of splitList(list)) {
    const value = unquote(raw.trim());
    // The builder keeps the list as one comma-separated text: an empty item or a comma inside one would
    // come back as a different list.
    if (value === null || value.trim() === "" || value.includes(",")) return null;
    values.push(value.trim());
  }
  return values.join(", ");
}

const FORMS: { re: RegExp; operator: Operator; value: (m: RegExpExecArray) => string | null }[] = [
  { re: /^(\w+)\s*=\s*NULL$/i, operator: "IS NULL", value: () => "" },
  { re: /^(\w+)\s*!=\s*NULL$/i, operator: "IS NOT NULL", value: () => "" },
  { re: /^(\w+)\s+NOT\s+IN\s*\(([\s\S]*)\)$/i, operator: "NOT IN", value: (m) => listValue(m[2]!) },
  { re: /^(\w+)\s+IN\s*\(([\s\S]*)\)$/i, operator: "IN", value: (m) => listValue(m[2]!) },
  { re: /^(\w+)\s+NOT\s+LIKE\s+'([\s\S]*)'$/i, operator: "NOT LIKE", value: (m) => unescapeLiteral(m[2]!) },
  { re: /^(\w+)\s+LIKE\s+'([\s\S]*)'$/i, operator: "LIKE", value: (m) => unescapeLiteral(m[2]!) },
];

const COMPARISONS: Operator[] = [">=", "<=", "!=", "=", ">", "<"];

export function parseCondition(text: string): FilterRow | null {
  for (const form of FORMS) {
    const m = form.re.exec(text);
    if (!m) continue;
    const value = form.value(m);
    if (value === null) return null;
    if (value.trim() === "" && form.operator !== "IS NULL" && form.operator !== "IS NOT NULL") return null;
    return { id: newRowId(), field: m[1]!, operator: form.operator, value };
  }
  const head = /^(\w+)\s*/.exec(text);
  if (!head) return null;
  const rest = text.slice(head[0].length);
  for (const operator of COMPARISONS) {
    if (!rest.startsWith(operator)) continue;
    const operand = rest.slice(operator.length).trim();
    if (operand === "") return null;
    const value = unquote(operand);
    // A blank value would be left out when the text is built again, dropping the condition.
    if (value === null || value.trim() === "") return null;
    return { id: newRowId(), field: head[1]!, operator, value };
  }
  return null;
}

export function splitConditions(where: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < where.length; i++) {
    const ch = where[i];
    if (ch === "(") depth++;
    else if (ch === ")") depth--;
    else if (depth === 0 && ch === " " && /^ AND /i.test(where.slice(i, i + 5))) {
      parts.push(where.slice(start, i));
      start = i + 5;
      i += 4;
    }
  }
  parts.push(where.slice(start));
  return parts;
}

const QUERY_RE =
  /^SELECT +([\s\S]+?) +FROM +(\w+)(?: +WHERE +([\s\S]+?))?(?: +ORDER +BY +(\w+)(?: +(ASC|DESC))?)?(?: +LIMIT +(\d+))?$/i;

function parensOnlyAfterIn(where: string): boolean {
  for (let i = where.indexOf("("); i >= 0; i = where.indexOf("(", i + 1)) {
    if (!/\bIN\s*$/i.test(where.slice(0, i))) return false;
  }
  return true;
}

export function parseSoql(text: string): BuilderState | null {
  const m = QUERY_RE.exec(normaliseSpace(text.trim()));
  if (!m) return null;
  const fields = m[1]!.split(",").map((f) => f.trim());
  if (fields.some((f) => !/^[A-Za-z0-9_.]+$/.test(f))) return null;
  const filters: FilterRow[] = [];
  const where = m[3];
  if (where !== undefined) {
    if (/\bOR\b/i.test(where)) return null;
    if (where.includes("(") && !parensOnlyAfterIn(where)) return null;
    for (const part of splitConditions(where)) {
      const row = parseCondition(part.trim());
      if (!row) return null;
      filters.push(row);
    }
  }
  return {
    objectName: m[2]!,
    fields,
    filters,
    orderBy: m[4] ?? "",
    direction: m[5]?.toUpperCase() === "DESC" ? "DESC" : "ASC",
    limit: m[6] !== undefined ? Number.parseInt(m[6], 10) : DEFAULT_LIMIT,
  };
}

/** The select list of a text the builder can read, or null: the columns a run asks for. */
export function selectList(text: string): string[] | null {
  return parseSoql(text)?.fields ?? null;
}

const NAME_CHAR = /[A-Za-z0-9_]/;

/** The keyword FROM at `i`, in any case, standing as a word of its own. */
function fromKeywordAt(text: string, i: number): boolean {
  if (text.slice(i, i + 4).toLowerCase() !== "from") return false;
  const before = text[i - 1];
  if (before !== undefined && (NAME_CHAR.test(before) || before === ".")) return false;
  const after = text[i + 4];
  return after === undefined || !NAME_CHAR.test(after);
}

/**
 * The object a SOQL text reads: the name after its top-level FROM (outside parentheses and string
 * literals, so a sub-select's FROM is passed over), or null when the text has none that is a plain name.
 * The same rule as the back end's, which labels an export with it.
 */
export function soqlObject(text: string): string | null {
  let quoted = false;
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quoted) {
      if (c === "\\") i++;
      else if (c === "'") quoted = false;
      continue;
    }
    if (c === "'") quoted = true;
    else if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (depth === 0 && fromKeywordAt(text, i)) {
      const m = /^\s+([A-Za-z0-9_]+)(?=\s|$)/.exec(text.slice(i + 4));
      return m ? m[1]! : null;
    }
  }
  return null;
}
