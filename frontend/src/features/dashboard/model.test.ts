import { describe, expect, it } from "vitest";
import type { BaseMetric, DashboardConfig, MetricFormat, PoolFields } from "../../bridge/dashboard";
import {
  chooseColumn,
  choosePool,
  chooseTable,
  formatMetricValue,
  hasMetrics,
  newFormula,
  newId,
  newMetric,
  operandChoices,
  suggestOutcome,
  tableColumns,
  tileProblem,
  tileSentence,
  withCurrent,
} from "./model";

const FIELDS: PoolFields[] = [
  {
    pool_id: "p1",
    pool_name: "Sample - Opportunities",
    tables: [
      {
        name: "opportunities",
        row_count: 3,
        columns: [
          { name: "Amount", sql_type: "DOUBLE", samples: [] },
          { name: "StageName", sql_type: "VARCHAR", samples: [] },
        ],
      },
      { name: "partners", row_count: 1, columns: [{ name: "Role", sql_type: "VARCHAR", samples: [] }] },
    ],
  },
  { pool_id: "p2", pool_name: "Empty", tables: [] },
  {
    pool_id: "p3",
    pool_name: "Accounts",
    tables: [
      { name: "accounts", row_count: 2, columns: [{ name: "Name", sql_type: "VARCHAR", samples: [] }] },
    ],
  },
];

const base = (extra: Partial<BaseMetric> = {}): BaseMetric => ({
  kind: "base",
  id: "m1",
  label: "Open pipeline value",
  pool_id: "p1",
  table: "opportunities",
  measure: "sum",
  column: "Amount",
  filters: [{ column: "StageName", op: "not_in", value: "Closed Won,Closed Lost" }],
  format: "currency",
  ...extra,
});

describe("a metric's figure", () => {
  // clang-format off
  const cases: [number, MetricFormat, string, string][] = [
    [0.5, "percent", "USD", "50%"],
    [0.256, "percent", "USD", "25.6%"],
    [2 / 3, "percent", "USD", "66.7%"],
    [1.5, "percent", "USD", "150%"],
    [1234.5, "currency", "USD", "$1,234.50"],
    [1234, "currency", "USD", "$1,234"],
    [1234.567, "currency", "USD", "$1,234.57"],
    [-3.5, "currency", "USD", "-$3.50"],
    [0, "currency", "USD", "$0"],
    [1250, "currency", "GBP", "£1,250"],
    [1234.5, "currency", "JPY", "¥1,234.50"],
    [1234.5, "currency", "XYZ", "1,234.5"],
    [1234.567, "currency", "usd!", "1,234.57"],
    [1234567.891, "number", "USD", "1,234,567.89"],
    [12, "number", "USD", "12"],
    [0.125, "number", "EUR", "0.13"],
  ];
  // clang-format on
  it.each(cases)("%d as %s in %s shows %j", (value, format, currency, shown) => {
    expect(formatMetricValue(value, format, currency, "en-US")).toBe(shown);
  });

  it("follows the user's locale", () => {
    expect(formatMetricValue(1234.5, "currency", "EUR", "de-DE")).toBe("1.234,50\u00a0€");
    expect(formatMetricValue(0.256, "percent", "EUR", "de-DE")).toBe("25,6\u00a0%");
  });

  it("says why a tile has no figure, or that it is unavailable", () => {
    expect(tileProblem("depends on a metric that no longer exists")).toBe(
      "depends on a metric that no longer exists",
    );
    expect(tileProblem(null)).toBe("unavailable");
  });
});

describe("the widget's empty state", () => {
  it("counts metrics, not sections", () => {
    expect(hasMetrics({ sections: [] })).toBe(false);
    expect(hasMetrics({ sections: [{ id: "s", title: "Empty", metrics: [] }] })).toBe(false);
    expect(hasMetrics({ sections: [{ id: "s", title: "S", metrics: [newFormula("f")] }] })).toBe(true);
  });
});

describe("new items", () => {
  it("makes ids from the time in base 36 and a counter that grows with every id", () => {
    const a = newId("section", 1_700_000_000_000);
    const b = newId("metric", 1_700_000_000_000);
    const [, at, n] = /^section-([0-9a-z]+)-(\d+)$/.exec(a) ?? [];
    expect(at).toBe((1_700_000_000_000).toString(36));
    expect(b).toBe(`metric-${at}-${Number(n) + 1}`);
  });

  it("counts the rows of the first pool's first table, or of nothing without pools", () => {
    expect(newMetric("m", FIELDS)).toEqual({
      kind: "base",
      id: "m",
      label: "New metric",
      pool_id: "p1",
      table: "opportunities",
      measure: "count",
      column: null,
      filters: [],
      format: "number",
    });
    expect(newMetric("m", [])).toMatchObject({ pool_id: "", table: "" });
    expect(newMetric("m", [FIELDS[1]!])).toMatchObject({ pool_id: "p2", table: "" });
  });

  it("starts a formula as an empty percentage division", () => {
    expect(newFormula("f")).toEqual({
      kind: "derived",
      id: "f",
      label: "New formula",
      left: "",
      op: "divide",
      right: "",
      format: "percent",
    });
  });
});

describe("editing a base metric", () => {
  it("takes another pool's first table and drops the column and filters", () => {
    expect(choosePool(base(), "p3", FIELDS)).toEqual(
      base({ pool_id: "p3", table: "accounts", column: null, filters: [] }),
    );
    expect(choosePool(base(), "p2", FIELDS)).toEqual(
      base({ pool_id: "p2", table: "", column: null, filters: [] }),
    );
  });

  it("drops the column and filters on another table, and keeps the rest", () => {
    expect(chooseTable(base(), "partners")).toEqual(base({ table: "partners", column: null, filters: [] }));
  });

  it("reads the column choice's first entry as no column", () => {
    expect(chooseColumn(base(), "").column).toBeNull();
    expect(chooseColumn(base({ column: null }), "StageName").column).toBe("StageName");
  });

  it("offers the columns of the table named exactly, none for another case", () => {
    expect(tableColumns(FIELDS, "p1", "opportunities").map((c) => c.name)).toEqual(["Amount", "StageName"]);
    expect(tableColumns(FIELDS, "p1", "Opportunities")).toEqual([]);
    expect(tableColumns(FIELDS, "gone", "opportunities")).toEqual([]);
  });

  it("keeps a held value the list lacks as one more entry", () => {
    const options = [{ value: "a", label: "A" }];
    expect(withCurrent(options, "a")).toBe(options);
    expect(withCurrent(options, "")).toBe(options);
    expect(withCurrent(options, "Old")).toEqual([...options, { value: "Old", label: "Old" }]);
  });
});

describe("a formula's operands", () => {
  it("are the base metrics of every section but the one being edited", () => {
    const config: DashboardConfig = {
      sections: [
        { id: "s1", title: "A", metrics: [base({ id: "won", label: "Closed won" }), newFormula("rate")] },
        { id: "s2", title: "B", metrics: [base({ id: "all", label: "Closed total" })] },
      ],
    };
    expect(operandChoices(config, "rate")).toEqual([
      { value: "won", label: "Closed won" },
      { value: "all", label: "Closed total" },
    ]);
    expect(operandChoices(config, "won")).toEqual([{ value: "all", label: "Closed total" }]);
  });
});

describe("a suggestion", () => {
  const working: DashboardConfig = { sections: [{ id: "mine", title: "Mine", metrics: [base()] }] };

  it("keeps the working copy and its changed flag when it holds no section", () => {
    expect(suggestOutcome(working, false, { sections: [] })).toEqual({
      config: working,
      changed: false,
      tone: "info",
      notice: "No pools with recognisable sales objects yet. Create a data pool first.",
    });
    expect(suggestOutcome(working, true, { sections: [] })).toMatchObject({ config: working, changed: true });
  });

  it("replaces the whole working copy as an unsaved change otherwise", () => {
    const answer: DashboardConfig = { sections: [{ id: "p1-accounts", title: "Accounts", metrics: [] }] };
    expect(suggestOutcome(working, false, answer)).toEqual({
      config: answer,
      changed: true,
      tone: "success",
      notice: "Built a starting dashboard - tweak it, then Save.",
    });
  });
});

describe("the delete question's sentence", () => {
  const said = (tiles: number) =>
    tileSentence("Sample - Opportunities", tiles)
      .map((p) => (p.strong ? `*${p.text}*` : p.text))
      .join("");

  it("says tile for one and tiles otherwise, the pool and the count emphasised", () => {
    expect(said(1)).toBe(
      "*Sample - Opportunities* feeds *1 dashboard tile*, which will be removed with it. This can't be undone.",
    );
    expect(said(5)).toBe(
      "*Sample - Opportunities* feeds *5 dashboard tiles*, which will be removed with it. This can't be undone.",
    );
  });
});
