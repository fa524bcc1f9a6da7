// How the audit tabs write their figures: counts with the locale's digit grouping, money in the locale's
// compact notation with at most one fraction digit (no currency sign), "-" for a value that is absent.
export function grouped(n: number, locale?: string): string {
  return n.toLocaleString(locale);
}

export function compact(v: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { notation: "compact", maximumFractionDigits: 1 }).format(v);
}

export function compactOrDash(v: number | null | undefined, locale?: string): string {
  return v === null || v === undefined || !Number.isFinite(v) ? "-" : compact(v, locale);
}

/** The samples of a finding as one cell: joined by ", ", or "-" when there are none. */
export function examples(samples: readonly string[]): string {
  return samples.length === 0 ? "-" : samples.join(", ");
}
