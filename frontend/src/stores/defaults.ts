// Defaults and readers of the "quorvel." local-storage keys.
import { randomId } from "../lib/random-id";
export type ThemeChoice = "system" | "light" | "dark";
export type DateFormat = "iso" | "international" | "us";

export interface LiveSheet {
  workbook: string;
  sheet: string;
}

export interface TeamMember {
  id: string;
  name: string;
}
export type Teams = Record<string, TeamMember[]>;

export interface QuickPrompt {
  id: string;
  label: string;
  text: string;
  lane?: string;
}
export interface Prompts {
  assistant: QuickPrompt[];
  coach: QuickPrompt[];
}
export type PromptKind = keyof Prompts;

export const KEYS = {
  theme: "quorvel.theme",
  dateFormat: "quorvel.dateFormat",
  currency: "quorvel.currency",
  adminMode: "quorvel.adminMode",
  advancedSoqlEnabled: "quorvel.advancedSoqlEnabled",
  draftCitationsEnabled: "quorvel.draftCitationsEnabled",
  voiceAutoSend: "quorvel.voiceAutoSend",
  showAdvancedSoql: "quorvel.showAdvancedSoql",
  onboardingRanQuery: "quorvel.onboarding.ranQuery",
  onboardingDismissed: "quorvel.onboarding.dismissed",
  liveSheet: "quorvel.liveSheet",
  teams: "quorvel.teams",
  prompts: "quorvel.prompts",
} as const;

export function readTheme(raw: string | null): ThemeChoice {
  return raw === "light" || raw === "dark" || raw === "system" ? raw : "system";
}

function languageOrDefault(language: string): string {
  return language === "" ? "en-US" : language;
}

export function defaultDateFormat(language: string): DateFormat {
  const lang = languageOrDefault(language).toLowerCase();
  return lang.startsWith("en-us") || lang.startsWith("en-ph") ? "us" : "international";
}

export function readDateFormat(raw: string | null, language: string): DateFormat {
  return raw === "iso" || raw === "international" || raw === "us" ? raw : defaultDateFormat(language);
}

const CURRENCY_BY_REGION: Record<string, string> = {
  US: "USD",
  GB: "GBP",
  UK: "GBP",
  AU: "AUD",
  CA: "CAD",
  JP: "JPY",
  IN: "INR",
  CH: "CHF",
  SG: "SGD",
  ZA: "ZAR",
  IE: "EUR",
  DE: "EUR",
  FR: "EUR",
  ES: "EUR",
  IT: "EUR",
  NL: "EUR",
};

export function defaultCurrency(language: string): string {
  const lang = languageOrDefault(language);
  const dash = lang.indexOf("-");
  if (dash < 0) return "USD";
  return CURRENCY_BY_REGION[lang.slice(dash + 1).toUpperCase()] ?? "USD";
}

export function readCurrency(raw: string | null, language: string): string {
  return raw === null ? defaultCurrency(language) : raw;
}

/** Flags that are off unless the stored text is exactly "true". */
export function readOffByDefault(raw: string | null): boolean {
  return raw === "true";
}

/** Flags that are on unless the stored text is exactly "false". */
export function readOnByDefault(raw: string | null): boolean {
  return raw !== "false";
}

function parseJson(raw: string | null): { ok: true; value: unknown } | { ok: false } {
  if (raw === null) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(raw) as unknown };
  } catch {
    return { ok: false };
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function readLiveSheet(raw: string | null): LiveSheet | null {
  const parsed = parseJson(raw);
  if (!parsed.ok || !isObject(parsed.value)) return null;
  const { workbook, sheet } = parsed.value;
  return typeof workbook === "string" && typeof sheet === "string" ? { workbook, sheet } : null;
}

export function readTeams(raw: string | null): Teams {
  const parsed = parseJson(raw);
  if (!parsed.ok || !isObject(parsed.value)) return {};
  const teams: Teams = {};
  for (const [connectionId, members] of Object.entries(parsed.value)) {
    if (!Array.isArray(members)) continue;
    teams[connectionId] = members.filter(
      (m): m is TeamMember => isObject(m) && typeof m.id === "string" && typeof m.name === "string",
    );
  }
  return teams;
}

export const BUILT_IN_PROMPTS: Prompts = {
  assistant: [
    {
      id: "seed-focus",
      lane: "deep",
      label: "What should I focus on next?",
      text: "What should I focus on next? Look at my open opportunities across three angles - the highest value by amount, the highest probability of closing, and the ones that have gone longest without an update (oldest last modified) - and tell me where to spend my time.",
    },
    {
      id: "seed-largest",
      lane: "auto",
      label: "My 3 largest open opportunities",
      text: "What are my 3 largest open opportunities?",
    },
    {
      id: "seed-by-stage",
      lane: "auto",
      label: "Total amount by stage",
      text: "What is the total amount by stage?",
    },
    {
      id: "seed-most-opps",
      lane: "auto",
      label: "Accounts with the most opportunities",
      text: "Which accounts have the most opportunities?",
    },
    {
      id: "seed-overdue",
      lane: "deep",
      label: "My overdue deals",
      text: "Which of my open opportunities are past their close date? List them worst-first by how overdue they are, showing amount and stage, so I can decide which to chase hard and which to close out.",
    },
    {
      id: "seed-draft",
      lane: "draft",
      label: "Draft a follow-up email",
      text: "Draft a short follow-up email to the primary contact about our latest release.",
    },
  ],
  coach: [
    {
      id: "seed-coach-objection",
      label: 'Handling a "no budget" objection',
      text: 'How do I handle a "we have no budget" objection?',
    },
    {
      id: "seed-coach-prioritise",
      label: "Prioritise my pipeline",
      text: "Help me prioritise my pipeline this week",
    },
    {
      id: "seed-coach-stale",
      label: "Chase or close my stale deals",
      text: "Some of my open deals are past their close date and have gone quiet. How should I decide which to chase again and which to close out?",
    },
    {
      id: "seed-coach-peptalk",
      label: "Pep talk before a big call",
      text: "Give me a pep talk before a big call",
    },
  ],
};

export function builtInPrompts(kind: PromptKind): QuickPrompt[] {
  return BUILT_IN_PROMPTS[kind].map((p) => ({ ...p }));
}

export function readPrompts(raw: string | null): Prompts {
  const parsed = parseJson(raw);
  const builtIn = { assistant: builtInPrompts("assistant"), coach: builtInPrompts("coach") };
  if (!parsed.ok) return builtIn;
  const value = parsed.value;
  if (Array.isArray(value)) return { assistant: value as QuickPrompt[], coach: builtIn.coach };
  if (!isObject(value)) return builtIn;
  return {
    assistant: Array.isArray(value.assistant) ? (value.assistant as QuickPrompt[]) : builtIn.assistant,
    coach: Array.isArray(value.coach) ? (value.coach as QuickPrompt[]) : builtIn.coach,
  };
}

export function newPromptId(): string {
  return randomId("p");
}
