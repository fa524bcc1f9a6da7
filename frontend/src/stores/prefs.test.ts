import { beforeEach, describe, expect, it, vi } from "vitest";

// The stores read local storage once when their module loads, so each test loads them afresh.
async function loadStores() {
  vi.resetModules();
  return await import("./prefs");
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
});

describe("preference stores", () => {
  it("starts from the defaults when nothing is stored", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("en-GB");
    const s = await loadStores();
    expect(s.themeStore.getState().choice).toBe("system");
    expect(s.dateFormatStore.getState().choice).toBe("international");
    expect(s.currencyStore.getState().code).toBe("GBP");
    expect(s.manageStore.getState().enabled).toBe(false);
    expect(s.advancedStore.getState()).toMatchObject({
      advancedSoqlEnabled: false,
      draftCitationsEnabled: false,
      voiceAutoSend: true,
    });
    expect(s.liveSheetStore.getState().active).toBeNull();
  });

  it("reads stored values and writes every change under its key", async () => {
    localStorage.setItem("quorvel.adminMode", "true");
    localStorage.setItem("quorvel.voiceAutoSend", "false");
    localStorage.setItem("quorvel.currency", "XYZ");
    const s = await loadStores();
    expect(s.manageStore.getState().enabled).toBe(true);
    expect(s.advancedStore.getState().voiceAutoSend).toBe(false);
    expect(s.currencyStore.getState().code).toBe("XYZ");

    s.currencyStore.getState().setCode("  eur ");
    s.dateFormatStore.getState().setChoice("iso");
    s.manageStore.getState().setEnabled(false);
    s.advancedStore.getState().setAdvancedSoqlEnabled(true);
    s.advancedStore.getState().setDraftCitationsEnabled(true);
    s.advancedStore.getState().setVoiceAutoSend(true);
    s.liveSheetStore.getState().setActive({ workbook: "Pipeline.xlsx", sheet: "Deals" });
    expect(Object.fromEntries(Object.entries(localStorage))).toMatchObject({
      "quorvel.currency": "EUR",
      "quorvel.dateFormat": "iso",
      "quorvel.adminMode": "false",
      "quorvel.advancedSoqlEnabled": "true",
      "quorvel.draftCitationsEnabled": "true",
      "quorvel.voiceAutoSend": "true",
      "quorvel.liveSheet": '{"workbook":"Pipeline.xlsx","sheet":"Deals"}',
    });
    s.liveSheetStore.getState().setActive(null);
    expect(localStorage.getItem("quorvel.liveSheet")).toBeNull();
  });

  it("applies the theme at once and follows the system scheme", async () => {
    let dark = true;
    const listeners = new Set<() => void>();
    vi.stubGlobal(
      "matchMedia",
      vi.fn(() => ({
        get matches() {
          return dark;
        },
        addEventListener: (_: string, cb: () => void) => listeners.add(cb),
        removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
      })),
    );
    const s = await loadStores();
    s.themeStore.getState().setChoice("system");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    dark = false;
    for (const cb of listeners) cb();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    s.themeStore.getState().setChoice("dark");
    expect(listeners.size).toBe(0);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem("quorvel.theme")).toBe("dark");
    vi.unstubAllGlobals();
  });

  it("keeps teams and prompts as whole documents", async () => {
    const s = await loadStores();
    const rep = { id: "u1", name: "Ann" };
    s.teamsStore.getState().toggle("c1", rep);
    s.teamsStore.getState().toggle("c1", { id: "u2", name: "Bo" });
    s.teamsStore.getState().toggle("c1", rep);
    expect(JSON.parse(localStorage.getItem("quorvel.teams")!)).toEqual({ c1: [{ id: "u2", name: "Bo" }] });
    s.teamsStore.getState().clear("c1");
    expect(s.teamsStore.getState().teams).toEqual({ c1: [] });

    s.promptsStore.getState().addPrompt("coach", { label: "L", text: "T" });
    const added = s.promptsStore.getState().prompts.coach.at(-1)!;
    expect(added.id).not.toBe("");
    s.promptsStore.getState().updatePrompt("coach", added.id, { text: "T2" });
    expect(JSON.parse(localStorage.getItem("quorvel.prompts")!).coach.at(-1)).toEqual({
      ...added,
      text: "T2",
    });
    s.promptsStore.getState().removePrompt("assistant", "seed-focus");
    s.promptsStore.getState().resetToDefaults("coach");
    const stored = JSON.parse(localStorage.getItem("quorvel.prompts")!);
    expect(stored.coach).toHaveLength(4);
    expect(stored.assistant.map((p: { id: string }) => p.id)).not.toContain("seed-focus");
  });
});
