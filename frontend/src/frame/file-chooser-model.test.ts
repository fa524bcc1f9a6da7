import { describe, expect, it } from "vitest";
import { replaceQuestion, resolveTyped, shownEntries, startFolder, startName } from "./file-chooser-model";

const entries = [
  { name: "Reports", dir: true },
  { name: ".cache", dir: true },
  { name: "accounts.XLSX", dir: false, size: 10 },
  { name: "notes.csv", dir: false, size: 3 },
  { name: "photo.png", dir: false, size: 9 },
  { name: ".hidden.csv", dir: false, size: 1 },
];

describe("the in-page file chooser", () => {
  it.each([
    [
      "spreadsheets",
      [{ name: "Spreadsheet", extensions: ["xlsx", "csv"] }],
      false,
      ["Reports", "accounts.XLSX", "notes.csv"],
    ],
    ["no filter", undefined, false, ["Reports", "accounts.XLSX", "notes.csv", "photo.png"]],
    ["folders only", [{ name: "Spreadsheet", extensions: ["csv"] }], true, ["Reports"]],
  ] as const)("shows folders and the files a dialog picks: %s", (_name, filters, directory, shown) => {
    expect(
      shownEntries(
        entries,
        filters ? [...filters].map((f) => ({ ...f, extensions: [...f.extensions] })) : undefined,
        directory,
      ).map((e) => e.name),
    ).toEqual(shown);
  });

  it.each([
    ["/tmp/a.csv", "/home/me", "/tmp/a.csv"],
    ["export.xlsx", "/home/me/Documents", "/home/me/Documents/export.xlsx"],
    ["sub/export.xlsx", "/", "/sub/export.xlsx"],
    ["  spaced.csv ", "/home/me", "/home/me/spaced.csv"],
    ["bare.csv", null, "bare.csv"],
    ["", "/home/me", ""],
  ])("takes %j typed in %s as %s", (typed, folder, path) => {
    expect(resolveTyped(typed, folder)).toBe(path);
  });

  it("starts in the default path's folder with its name, and asks before replacing by name", () => {
    expect([
      startFolder("/home/me/Documents/export.xlsx"),
      startName("/home/me/Documents/export.xlsx"),
    ]).toEqual(["/home/me/Documents", "export.xlsx"]);
    expect([startFolder("export.xlsx"), startName("export.xlsx")]).toEqual([undefined, "export.xlsx"]);
    expect([startFolder(undefined), startName(undefined)]).toEqual([undefined, ""]);
    expect(replaceQuestion("/home/me/Documents/Q3 accounts.xlsx")).toBe("Replace Q3 accounts.xlsx?");
  });
});
