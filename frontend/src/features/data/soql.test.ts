import { describe, expect, it } from "vitest";
import {
  buildSoql,
  ensureIdFirst,
  OPERATORS,
  parseCondition,
  parseSoql,
  splitConditions,
  type BuilderState,
  type FieldTypes,
  type FilterRow,
  type Operator,
  soqlObject,
} from "./soql";

const TYPES: FieldTypes = {
  Name: { field_type: "string" },
  StageName: { field_type: "picklist" },
  Amount: { field_type: "currency" },
  CloseDate: { field_type: "date" },
  IsWon: { field_type: "boolean" },
  NumberOfEmployees: { field_type: "int" },
};

function row(field: string, operator: Operator, value = ""): FilterRow {
  return { id: "r", field, operator, value };
}

function state(partial: Partial<BuilderState>): BuilderState {
  return {
    objectName: "Account",
    fields: ["Id"],
    filters: [],
    orderBy: "",
    direction: "ASC",
    limit: 200,
    ...partial,
  };
}

function withoutIds(s: BuilderState | null) {
  return s && { ...s, filters: s.filters.map(({ field, operator, value }) => ({ field, operator, value })) };
}

describe("buildSoql", () => {
  it("writes the documented layout", () => {
    const text = buildSoql(
      state({
        objectName: "Opportunity",
        fields: ["Id", "Name", "StageName"],
        filters: [row("StageName", "=", "Closed Won"), row("Amount", ">", "1000")],
        orderBy: "CloseDate",
        direction: "DESC",
      }),
      TYPES,
    );
    expect(text.split("\n")).toEqual([
      "SELECT Id, Name, StageName",
      "FROM Opportunity",
      "WHERE StageName = 'Closed Won'",
      "  AND Amount > 1000",
      "ORDER BY CloseDate DESC",
      "LIMIT 200",
    ]);
  });

  it.each([
    ["no object", state({ objectName: "" }), ""],
    ["an empty field list", state({ fields: [] }), "SELECT Id\nFROM Account\nLIMIT 200"],
    ["IN on text", state({ filters: [row("Name", "IN", "a, , b")] }), "WHERE Name IN ('a', 'b')"],
    ["IN on a number", state({ filters: [row("Amount", "IN", "a, , b")] }), "WHERE Amount IN (a, b)"],
    ["a quote", state({ filters: [row("Name", "=", "O'Brien")] }), "WHERE Name = 'O\\'Brien'"],
    ["a backslash before a quote", state({ filters: [row("Name", "=", "a\\")] }), "WHERE Name = 'a\\\\'"],
    [
      "a date literal",
      state({ filters: [row("CloseDate", "=", "LAST_N_DAYS:30")] }),
      "WHERE CloseDate = LAST_N_DAYS:30",
    ],
    ["LIKE on a number field", state({ filters: [row("Amount", "LIKE", "1%")] }), "WHERE Amount LIKE '1%'"],
    ["an unknown field as text", state({ filters: [row("Custom__c", "!=", "x")] }), "WHERE Custom__c != 'x'"],
    ["IS NULL", state({ filters: [row("Name", "IS NULL", "ignored")] }), "WHERE Name = NULL"],
    ["IS NOT NULL", state({ filters: [row("Name", "IS NOT NULL")] }), "WHERE Name != NULL"],
  ])("handles %s", (_label, s, expected) => {
    expect(buildSoql(s, TYPES)).toContain(expected);
  });

  it("leaves out rows without a field or with a blank value", () => {
    const text = buildSoql(
      state({ filters: [row("Name", "=", "   "), row("", "=", "x"), row("Name", "IN", " , ")] }),
      TYPES,
    );
    expect(text).toBe("SELECT Id\nFROM Account\nLIMIT 200");
  });
});

describe("parseSoql", () => {
  it("reads a lower-case query with LIKE and LIMIT", () => {
    expect(withoutIds(parseSoql("select id, name from account where name like 'Acme%' limit 5"))).toEqual({
      objectName: "account",
      fields: ["id", "name"],
      filters: [{ field: "name", operator: "LIKE", value: "Acme%" }],
      orderBy: "",
      direction: "ASC",
      limit: 5,
    });
    expect(parseSoql("SELECT Id FROM Account")?.limit).toBe(200);
    expect(parseSoql("SELECT Account.Name FROM Contact")?.fields).toEqual(["Account.Name"]);
  });

  it.each([
    "SELECT COUNT() FROM Account",
    "SELECT Id FROM Account WHERE Name = 'A' or Name = 'B'",
    "SELECT Id FROM Contact WHERE Account.Name = 'Acme'",
    "SELECT Id FROM Opportunity ORDER BY Account.Name",
    "SELECT Id FROM Account WHERE Name = 'Black AND White'",
    "SELECT * FROM Account",
    "SELECT Id, (SELECT Id FROM Contacts) FROM Account",
    "SELECT Id n FROM Account",
    "SELECT Id FROM Account WHERE (Name = 'a')",
    "SELECT Id FROM Account LIMIT 5 OFFSET 2",
    "SELECT Id FROM Account WHERE Name = 'it's'",
    "SELECT Id FROM Account WHERE Name LIKE 'a\\%'",
    "SELECT Id FROM Account WHERE Name IN ('a,b', 'c')",
    "SELECT Id FROM Account WHERE Name = ''",
    "SELECT Id FROM Account WHERE Name IN ()",
    "SELECT Id FROM Account WHERE Amount > ",
  ])("refuses %s", (text) => {
    expect(parseSoql(text)).toBeNull();
  });

  it("keeps white space inside literals and reads escapes back", () => {
    const parsed = parseSoql(
      "SELECT  Id\n FROM   Account\nWHERE Name = '  two  blanks  '\n AND Title = 'O\\'Brien \\\\ co'",
    );
    expect(parsed?.filters.map((f) => f.value)).toEqual(["  two  blanks  ", "O'Brien \\ co"]);
  });

  it("splits IN lists only at commas outside quotes and unquotes the items", () => {
    expect(parseCondition("Name NOT IN ( 'a' ,b,'c d')")).toMatchObject({
      operator: "NOT IN",
      value: "a, b, c d",
    });
    expect(parseCondition("Name IN('x\\'y')")).toMatchObject({ operator: "IN", value: "x'y" });
  });

  it.each([
    ["Name = NULL", "IS NULL", ""],
    ["Name!=null", "IS NOT NULL", ""],
    ["Amount >= 5", ">=", "5"],
    ["Amount<=5", "<=", "5"],
    ["Name != 'x'", "!=", "x"],
    ["Amount > =5", ">", "=5"],
    ["Name = 'NULL'", "=", "NULL"],
    ["Name not like 'a%'", "NOT LIKE", "a%"],
    ["CloseDate = LAST_N_DAYS:30", "=", "LAST_N_DAYS:30"],
  ])("reads the condition %s", (text, operator, value) => {
    expect(parseCondition(text)).toMatchObject({ operator, value });
  });

  it("splits conditions at AND outside parentheses", () => {
    expect(splitConditions("A IN (1 AND 2) AND B = 1 and C = 2")).toEqual([
      "A IN (1 AND 2)",
      "B = 1",
      "C = 2",
    ]);
  });
});

it("puts Id first only when it is missing", () => {
  expect(ensureIdFirst(["Name", "Id"])).toEqual(["Name", "Id"]);
  expect(ensureIdFirst(["Name"])).toEqual(["Id", "Name"]);
});

// A small deterministic generator, so a failing case can be replayed from its seed.
function generator(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)]!;
  return { next, pick };
}

const TEXT_PIECES = [
  "Acme",
  "O'Brien",
  "a\\b",
  "x\\",
  "  spaced  out ",
  "50%",
  "_",
  "Zürich",
  "tab\there",
  "1,5",
];
const BARE_PIECES = ["1000", "-2.5", "true", "false", "2024-01-31", "LAST_N_DAYS:30", "TODAY"];
const FIELDS = Object.keys(TYPES);

function randomRow(g: ReturnType<typeof generator>): FilterRow {
  const field = g.pick(FIELDS);
  const operator = g.pick(OPERATORS);
  const quoted = !["currency", "date", "boolean", "int"].includes(TYPES[field]!.field_type);
  if (operator === "IS NULL" || operator === "IS NOT NULL") return row(field, operator);
  if (operator === "IN" || operator === "NOT IN") {
    const items = Array.from({ length: 1 + Math.floor(g.next() * 3) }, () =>
      g.pick((quoted ? TEXT_PIECES : BARE_PIECES).filter((p) => !p.includes(","))).trim(),
    );
    return row(field, operator, items.join(", "));
  }
  const value =
    operator === "LIKE" || operator === "NOT LIKE" || quoted ? g.pick(TEXT_PIECES) : g.pick(BARE_PIECES);
  return row(field, operator, value);
}

it("reads back every generated builder state it built", () => {
  for (let seed = 1; seed <= 500; seed++) {
    const g = generator(seed);
    const s: BuilderState = {
      objectName: g.pick(["Account", "Opportunity", "My_Object__c"]),
      fields: ["Id", ...FIELDS.filter(() => g.next() < 0.4), ...(g.next() < 0.3 ? ["Owner.Name"] : [])],
      filters: Array.from({ length: Math.floor(g.next() * 4) }, () => randomRow(g)),
      orderBy: g.next() < 0.5 ? g.pick(FIELDS) : "",
      direction: g.next() < 0.5 ? "ASC" : "DESC",
      limit: 1 + Math.floor(g.next() * 50000),
    };
    const text = buildSoql(s, TYPES);
    const back = parseSoql(text);
    expect(withoutIds(back), `seed ${seed}: ${text}`).toEqual({
      ...withoutIds(s),
      direction: s.orderBy === "" ? "ASC" : s.direction,
    });
    expect(buildSoql(back!, TYPES), `seed ${seed}`).toBe(text);
  }
});

describe("the object a SOQL text reads", () => {
  it.each([
    ["SELECT Id, Name FROM Account", "Account"],
    ["select id from account where name = 'x'", "account"],
    ["SELECT Id\nFROM\n\tOpportunity\nORDER BY Name", "Opportunity"],
    ["SELECT Id, (SELECT Id FROM Contacts), Name FROM Account", "Account"],
    ["SELECT Id, (SELECT Id FROM Contacts)FROM Account", "Account"],
    ["SELECT From__c, Fromage FROM Lead", "Lead"],
    ["SELECT Id FROM Account WHERE Name = 'FROM Contact'", "Account"],
    ["SELECT Id FROM Account WHERE Name IN ('a\\' FROM b')", "Account"],
    ["SELECT Id FROM", null],
    ["SELECT Id FROM Account.Contacts", null],
    ["SELECT Id, (SELECT Id FROM Contacts)", null],
    ["", null],
  ])("%j reads %j", (text, object) => {
    expect(soqlObject(text)).toBe(object);
  });
});
