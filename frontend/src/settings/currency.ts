// The display currencies offered in Preferences and the sample amount beside the choice.
export const CURRENCIES: { code: string; name: string }[] = [
  { code: "USD", name: "US Dollar" },
  { code: "GBP", name: "British Pound" },
  { code: "EUR", name: "Euro" },
  { code: "AUD", name: "Australian Dollar" },
  { code: "CAD", name: "Canadian Dollar" },
  { code: "JPY", name: "Japanese Yen" },
  { code: "INR", name: "Indian Rupee" },
  { code: "CHF", name: "Swiss Franc" },
  { code: "SGD", name: "Singapore Dollar" },
  { code: "ZAR", name: "South African Rand" },
];

function knownCurrencies(): Set<string> | null {
  const intl = Intl as unknown as { supportedValuesOf?: (key: string) => string[] };
  try {
    return intl.supportedValuesOf ? new Set(intl.supportedValuesOf("currency")) : null;
  } catch {
    return null;
  }
}

/** False for a code the runtime lists as no currency; a runtime without the list lets the formatter decide. */
export function isKnownCurrency(code: string): boolean {
  const known = knownCurrencies();
  return known === null || known.has(code);
}

/** 1250 as money in `code` for the user's locale, no decimals; "-" for a code that is no known currency. */
export function currencySample(code: string, locale?: string): string {
  if (!isKnownCurrency(code)) return "-";
  try {
    return new Intl.NumberFormat(locale, {
      style: "currency",
      currency: code,
      minimumFractionDigits: 0,
      maximumFractionDigits: 0,
    }).format(1250);
  } catch {
    return "-";
  }
}

export function currencyOptions(stored: string): { code: string; label: string }[] {
  const options = CURRENCIES.map((c) => ({ code: c.code, label: `${c.code} - ${c.name}` }));
  if (!CURRENCIES.some((c) => c.code === stored)) options.push({ code: stored, label: stored });
  return options;
}
