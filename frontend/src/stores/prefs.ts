// Observable stores over the "quorvel." keys: read once when the page loads, written at every change.
import { create } from "zustand";
import { applyTheme } from "../lib/theme";
import { browserLanguage, readKey, writeKey } from "../lib/storage";
import {
  KEYS,
  builtInPrompts,
  newPromptId,
  readCurrency,
  readDateFormat,
  readLiveSheet,
  readOffByDefault,
  readOnByDefault,
  readPrompts,
  readTeams,
  readTheme,
  type DateFormat,
  type LiveSheet,
  type PromptKind,
  type Prompts,
  type QuickPrompt,
  type TeamMember,
  type Teams,
  type ThemeChoice,
} from "./defaults";

const flag = (on: boolean) => (on ? "true" : "false");

export const themeStore = create<{ choice: ThemeChoice; setChoice(choice: ThemeChoice): void }>((set) => ({
  choice: readTheme(readKey(KEYS.theme)),
  setChoice: (choice) => {
    writeKey(KEYS.theme, choice);
    set({ choice });
    applyTheme(choice);
  },
}));

export const dateFormatStore = create<{ choice: DateFormat; setChoice(choice: DateFormat): void }>((set) => ({
  choice: readDateFormat(readKey(KEYS.dateFormat), browserLanguage()),
  setChoice: (choice) => {
    writeKey(KEYS.dateFormat, choice);
    set({ choice });
  },
}));

export const currencyStore = create<{ code: string; setCode(code: string): void }>((set) => ({
  code: readCurrency(readKey(KEYS.currency), browserLanguage()),
  setCode: (raw) => {
    const code = raw.trim().toUpperCase();
    writeKey(KEYS.currency, code);
    set({ code });
  },
}));

interface ManageState {
  enabled: boolean;
  requestedTab: string | null;
  setEnabled(enabled: boolean): void;
  requestTab(tab: string): void;
  clearRequestedTab(): void;
}

export const manageStore = create<ManageState>((set) => ({
  enabled: readOffByDefault(readKey(KEYS.adminMode)),
  requestedTab: null,
  setEnabled: (enabled) => {
    writeKey(KEYS.adminMode, flag(enabled));
    set({ enabled });
  },
  requestTab: (tab) => set({ requestedTab: tab }),
  clearRequestedTab: () => set({ requestedTab: null }),
}));

interface AdvancedState {
  advancedSoqlEnabled: boolean;
  draftCitationsEnabled: boolean;
  voiceAutoSend: boolean;
  setAdvancedSoqlEnabled(on: boolean): void;
  setDraftCitationsEnabled(on: boolean): void;
  setVoiceAutoSend(on: boolean): void;
}

export const advancedStore = create<AdvancedState>((set) => ({
  advancedSoqlEnabled: readOffByDefault(readKey(KEYS.advancedSoqlEnabled)),
  draftCitationsEnabled: readOffByDefault(readKey(KEYS.draftCitationsEnabled)),
  voiceAutoSend: readOnByDefault(readKey(KEYS.voiceAutoSend)),
  setAdvancedSoqlEnabled: (on) => {
    writeKey(KEYS.advancedSoqlEnabled, flag(on));
    set({ advancedSoqlEnabled: on });
  },
  setDraftCitationsEnabled: (on) => {
    writeKey(KEYS.draftCitationsEnabled, flag(on));
    set({ draftCitationsEnabled: on });
  },
  setVoiceAutoSend: (on) => {
    writeKey(KEYS.voiceAutoSend, flag(on));
    set({ voiceAutoSend: on });
  },
}));

export const liveSheetStore = create<{ active: LiveSheet | null; setActive(value: LiveSheet | null): void }>(
  (set) => ({
    active: readLiveSheet(readKey(KEYS.liveSheet)),
    setActive: (value) => {
      writeKey(KEYS.liveSheet, value === null ? null : JSON.stringify(value));
      set({ active: value });
    },
  }),
);

interface TeamsState {
  teams: Teams;
  toggle(connectionId: string, rep: TeamMember): void;
  remove(connectionId: string, repId: string): void;
  clear(connectionId: string): void;
}

export const teamsStore = create<TeamsState>((set, get) => {
  const save = (teams: Teams) => {
    writeKey(KEYS.teams, JSON.stringify(teams));
    set({ teams });
  };
  return {
    teams: readTeams(readKey(KEYS.teams)),
    toggle: (connectionId, rep) => {
      const list = get().teams[connectionId] ?? [];
      const next = list.some((m) => m.id === rep.id) ? list.filter((m) => m.id !== rep.id) : [...list, rep];
      save({ ...get().teams, [connectionId]: next });
    },
    remove: (connectionId, repId) =>
      save({
        ...get().teams,
        [connectionId]: (get().teams[connectionId] ?? []).filter((m) => m.id !== repId),
      }),
    clear: (connectionId) => save({ ...get().teams, [connectionId]: [] }),
  };
});

interface PromptsState {
  prompts: Prompts;
  addPrompt(kind: PromptKind, prompt: Omit<QuickPrompt, "id">): void;
  updatePrompt(kind: PromptKind, id: string, changes: Partial<Omit<QuickPrompt, "id">>): void;
  removePrompt(kind: PromptKind, id: string): void;
  resetToDefaults(kind: PromptKind): void;
}

export const promptsStore = create<PromptsState>((set, get) => {
  const save = (kind: PromptKind, list: QuickPrompt[]) => {
    const prompts = { ...get().prompts, [kind]: list };
    writeKey(KEYS.prompts, JSON.stringify(prompts));
    set({ prompts });
  };
  return {
    prompts: readPrompts(readKey(KEYS.prompts)),
    addPrompt: (kind, prompt) => save(kind, [...get().prompts[kind], { ...prompt, id: newPromptId() }]),
    updatePrompt: (kind, id, changes) =>
      save(
        kind,
        get().prompts[kind].map((p) => (p.id === id ? { ...p, ...changes } : p)),
      ),
    removePrompt: (kind, id) =>
      save(
        kind,
        get().prompts[kind].filter((p) => p.id !== id),
      ),
    resetToDefaults: (kind) => save(kind, builtInPrompts(kind)),
  };
});
