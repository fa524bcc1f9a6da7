import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { restoreKeptPreferences, type PreferenceKeeper } from "./kept-preferences";
import { keepWritesWith, readKey, writeKey } from "./storage";

/** A data folder in memory: what it holds, and every save in the order it came. */
function folder(held: Record<string, string> | Error) {
  const saves: [string, string | null][] = [];
  const keeper: PreferenceKeeper = {
    load: () => (held instanceof Error ? Promise.reject(held) : Promise.resolve({ ...held })),
    save: (key, value) => {
      saves.push([key, value]);
      return Promise.resolve(null);
    },
  };
  return { keeper, saves };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("preferences kept in the data folder", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => keepWritesWith(null));

  it("brings the folder's values into a new address's storage, the folder's value winning", async () => {
    localStorage.setItem("quorvel.theme", "light");
    const { keeper } = folder({ "quorvel.theme": "dark", "quorvel.adminMode": "true" });
    await restoreKeptPreferences(keeper);
    expect(readKey("quorvel.theme")).toBe("dark");
    expect(readKey("quorvel.adminMode")).toBe("true");
  });

  it("hands the folder what only this browser had, then every write in the order it was made", async () => {
    localStorage.setItem("quorvel.dateFormat", "iso");
    localStorage.setItem("other.app", "x");
    const { keeper, saves } = folder({ "quorvel.theme": "dark" });
    await restoreKeptPreferences(keeper);
    writeKey("quorvel.theme", "light");
    writeKey("quorvel.liveSheet", '{"workbook":"a.xlsx","sheet":"A"}');
    writeKey("quorvel.liveSheet", null);
    await settled();
    expect(saves).toEqual([
      ["quorvel.dateFormat", "iso"],
      ["quorvel.theme", "light"],
      ["quorvel.liveSheet", '{"workbook":"a.xlsx","sheet":"A"}'],
      ["quorvel.liveSheet", null],
    ]);
  });

  it("keeps the browser's own values and writes nothing to a folder that did not answer", async () => {
    localStorage.setItem("quorvel.theme", "light");
    const { keeper, saves } = folder(new Error("refused"));
    await restoreKeptPreferences(keeper);
    writeKey("quorvel.theme", "dark");
    await settled();
    expect(readKey("quorvel.theme")).toBe("dark");
    expect(saves).toEqual([]);
  });
});
