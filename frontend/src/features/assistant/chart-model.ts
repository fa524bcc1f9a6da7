// The chart view's rules: the values it plots, the label cut, the types it offers, tick and tooltip
// numbers, the theme's colours and the proposed PNG file name.
import type { ChartAnswer } from "../../bridge/assistant";

export type ChartType = "bar" | "line" | "pie";

/** A cell as a number: currency marks, separators, percent and blanks removed; 0 when it is none. */
export function chartNumber(cell: string | undefined): number {
  const cleaned = (cell ?? "").replace(/[$£€¥,%\s\u00a0]/g, "");
  if (cleaned === "") return 0;
  const n = Number(cleaned);
  return Number.isFinite(n) ? n : 0;
}

export const LABEL_LIMIT = 20;

/** An x label of at most 20 characters: 19, trailing blanks removed, then "…". */
export function cutLabel(label: string): string {
  const chars = Array.from(label);
  if (chars.length <= LABEL_LIMIT) return label;
  return `${chars
    .slice(0, LABEL_LIMIT - 1)
    .join("")
    .trimEnd()}…`;
}

/** Pie only for exactly one series. */
export function chartTypes(seriesCount: number): ChartType[] {
  return seriesCount === 1 ? ["bar", "line", "pie"] : ["bar", "line"];
}

export const CHART_TYPE_LABELS: Record<ChartType, string> = { bar: "Bar", line: "Line", pie: "Pie" };

export type ChartRow = Record<string, string | number>;

/** One plotted row per result row: the x text (empty when missing) and each series as a number. */
export function chartRows(answer: ChartAnswer): ChartRow[] {
  const { columns, rows, spec } = answer;
  const xAt = columns.indexOf(spec.x);
  const seriesAt = spec.series.map((name) => columns.indexOf(name));
  return rows.map((row) => {
    const out: ChartRow = { __x: xAt >= 0 ? (row[xAt] ?? "") : "" };
    spec.series.forEach((name, i) => {
      out[name] = chartNumber(seriesAt[i]! >= 0 ? row[seriesAt[i]!] : undefined);
    });
    return out;
  });
}

const COMPACT = new Intl.NumberFormat("en", { notation: "compact", maximumFractionDigits: 1 });
const TOOLTIP = new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 });

export function compactTick(n: number): string {
  return COMPACT.format(n);
}

export function tooltipValue(n: number): string {
  return TOOLTIP.format(n);
}

export interface ChartTheme {
  series: string[];
  axis: string;
  grid: string;
  background: string;
}

export const CHART_THEMES: Record<"light" | "dark", ChartTheme> = {
  light: {
    series: ["#2a78d6", "#1baf7a", "#eb6834", "#eda100", "#e87ba4", "#008300", "#4a3aa7", "#e34948"],
    axis: "#52514e",
    grid: "#e7e6e3",
    background: "#ffffff",
  },
  dark: {
    series: ["#3987e5", "#199e70", "#d95926", "#c98500", "#d55181", "#008300", "#9085e9", "#e66767"],
    axis: "#c3c2b7",
    grid: "#333330",
    background: "#1a1a19",
  },
};

export function seriesColour(theme: ChartTheme, index: number): string {
  return theme.series[index % theme.series.length]!;
}

/** The title with only letters, digits, "_", blanks and "-" kept, or "chart"; then ".png". */
export function pngFileName(title: string): string {
  const kept = title.replace(/[^\p{L}\p{N}_ -]/gu, "").trim();
  return `${kept === "" ? "chart" : kept}.png`;
}
