// The README's first steps name the screen's own words, so a newcomer finds what it points at.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(__dirname, "..", "..");
const read = (path: string) => readFileSync(join(root, path), "utf8");

function section(markdown: string, title: string): string {
  const start = markdown.indexOf(`## ${title}\n`);
  if (start < 0) return "";
  const end = markdown.indexOf("\n## ", start + 1);
  return markdown.slice(start, end < 0 ? undefined : end);
}

describe("the README's first ten minutes", () => {
  const steps = section(read("README.md"), "First ten minutes");

  it("says the sample data is one button away, where the SOQL editor is switched on, and what the memory keyring forgets", () => {
    expect(steps).not.toBe("");
    expect(steps).toContain("QUORVEL_KEYRING=memory");
    expect(steps).toMatch(/forgotten at every stop/);
    expect(steps).toMatch(/SOQL editor is off by default/);
    expect(steps).toContain("Settings → Preferences");
  });

  it.each([
    ["frontend/src/features/connections/OrgsTab.tsx", "sample data - no org needed"],
    ["frontend/src/features/connections/Banners.tsx", "Remove sample data"],
    ["frontend/src/settings/Preferences.tsx", "Show the SOQL editor"],
    ["frontend/src/settings/Preferences.tsx", 'title="Advanced"'],
  ])("uses the words %s shows: %s", (file, words) => {
    expect(read(file)).toContain(words);
    expect(steps).toContain(words.replace(/^title="(.*)"$/, "$1"));
  });
});
