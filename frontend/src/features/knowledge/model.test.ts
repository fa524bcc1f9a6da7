import { describe, expect, it } from "vitest";
import {
  addedMessage,
  chunkLabel,
  iconForKind,
  isBlank,
  SECTIONS,
  sourcesKey,
  splitAddresses,
} from "./model";

describe("the Source Material rules", () => {
  it("splits the address box at white space and commas and drops empty pieces", () => {
    expect(splitAddresses("https://a.example, https://b.example\nhttps://c.example")).toEqual([
      "https://a.example",
      "https://b.example",
      "https://c.example",
    ]);
    expect(splitAddresses(" ,, ,\n\t")).toEqual([]);
    expect(splitAddresses("one,two three")).toEqual(["one", "two", "three"]);
  });

  it("names the icon by kind, every other kind a document", () => {
    expect(["url", "text", "file", "pdf"].map(iconForKind)).toEqual(["link", "text", "document", "document"]);
  });

  it("writes the notifications and labels as the screen shows them", () => {
    expect(addedMessage({ name: "Pricing", chunk_count: 3 })).toBe('Added "Pricing" (3 chunks)');
    expect(chunkLabel(1)).toBe("· 1 chunks");
    expect(isBlank(" \n ")).toBe(true);
    expect(sourcesKey("coach")).toEqual(["knowledge_sources", "coach"]);
    expect(SECTIONS.map((s) => s.scope)).toEqual(["assistant", "coach"]);
  });
});
