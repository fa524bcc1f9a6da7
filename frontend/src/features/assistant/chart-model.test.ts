import { describe, expect, it } from "vitest";
import type { ChartAnswer } from "../../bridge/assistant";
import {
  chartNumber,
  chartRows,
  chartTypes,
  compactTick,
  cutLabel,
  pngFileName,
  tooltipValue,
} from "./chart-model";

describe("chart values", () => {
  it.each([
    ["$1,234.50", 1234.5],
    ["£ 12", 12],
    ["€3\u00a0000", 3000],
    ["¥7", 7],
    ["45%", 45],
    ["", 0],
    ["n/a", 0],
    [undefined, 0],
    ["-2.5", -2.5],
  ])("%s reads as %d", (cell, n) => {
    expect(chartNumber(cell)).toBe(n);
  });

  it("plots each row's x text and series numbers, empty x when the column is missing", () => {
    const answer: ChartAnswer = {
      sql: "",
      columns: ["Stage", "Amount", "Count"],
      rows: [
        ["Won", "$1,000", "3"],
        ["Lost", "", "x"],
      ],
      truncated: false,
      spec: { chart_type: "bar", x: "Stage", series: ["Amount", "Count"], title: "t" },
    };
    expect(chartRows(answer)).toEqual([
      { __x: "Won", Amount: 1000, Count: 3 },
      { __x: "Lost", Amount: 0, Count: 0 },
    ]);
    expect(chartRows({ ...answer, spec: { ...answer.spec, x: "Missing" } })[0]!.__x).toBe("");
  });
});

describe("chart labels and types", () => {
  it("cuts x labels at 20 characters", () => {
    expect(cutLabel("Exactly twenty chars")).toBe("Exactly twenty chars");
    expect(cutLabel("Twenty-one characters")).toBe("Twenty-one characte…");
    expect(cutLabel("Eighteen chars ab       x")).toBe("Eighteen chars ab…");
  });

  it("offers the pie only for one series", () => {
    expect(chartTypes(1)).toEqual(["bar", "line", "pie"]);
    expect(chartTypes(2)).toEqual(["bar", "line"]);
  });

  it("writes ticks compactly and tooltips with two decimals at most", () => {
    expect(compactTick(1234)).toBe("1.2K");
    expect(compactTick(3_400_000)).toBe("3.4M");
    expect(compactTick(12)).toBe("12");
    expect(tooltipValue(1.23456)).toMatch(/^1[.,]23$/);
  });

  it("proposes a file name from the title", () => {
    expect(pngFileName("Amount by stage (2026)!")).toBe("Amount by stage 2026.png");
    expect(pngFileName("?!…")).toBe("chart.png");
    expect(pngFileName("  Won_deals - Q3  ")).toBe("Won_deals - Q3.png");
  });
});
