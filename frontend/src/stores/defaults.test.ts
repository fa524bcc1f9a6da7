import { describe, expect, it } from "vitest";
import {
  BUILT_IN_PROMPTS,
  defaultCurrency,
  defaultDateFormat,
  readLiveSheet,
  readOffByDefault,
  readOnByDefault,
  readPrompts,
  readTeams,
  readTheme,
} from "./defaults";

describe("defaults by browser language", () => {
  it.each([
    ["en-US", "us", "USD"],
    ["en-PH", "us", "USD"],
    ["EN-us", "us", "USD"],
    ["", "us", "USD"],
    ["en-GB", "international", "GBP"],
    ["en-UK", "international", "GBP"],
    ["fr-CH", "international", "CHF"],
    ["de-DE", "international", "EUR"],
    ["en-ie", "international", "EUR"],
    ["ja-JP", "international", "JPY"],
    ["en", "international", "USD"],
    ["pt-BR", "international", "USD"],
    ["zh-Hant-TW", "international", "USD"],
  ])("%s → %s, %s", (language, dateFormat, currency) => {
    expect(defaultDateFormat(language)).toBe(dateFormat);
    expect(defaultCurrency(language)).toBe(currency);
  });
});

describe("flags and choices", () => {
  it("reads flags by their own default", () => {
    expect([null, "TRUE", "true", "false", "yes"].map(readOnByDefault)).toEqual([
      true,
      true,
      true,
      false,
      true,
    ]);
    expect([null, "TRUE", "true", "false"].map(readOffByDefault)).toEqual([false, false, true, false]);
  });

  it("falls back to system for an unknown theme", () => {
    expect([null, "dark", "light", "system", "blue"].map(readTheme)).toEqual([
      "system",
      "dark",
      "light",
      "system",
      "system",
    ]);
  });
});

describe("JSON keys", () => {
  it("accepts a live sheet only with a text workbook and sheet", () => {
    expect(readLiveSheet('{"workbook":"Pipeline.xlsx","sheet":"Deals"}')).toEqual({
      workbook: "Pipeline.xlsx",
      sheet: "Deals",
    });
    expect(readLiveSheet('{"workbook":"Pipeline.xlsx"}')).toBeNull();
    expect(readLiveSheet('{"workbook":"a","sheet":3}')).toBeNull();
    expect(readLiveSheet("not json")).toBeNull();
    expect(readLiveSheet(null)).toBeNull();
  });

  it("reads teams, dropping what is not a member", () => {
    expect(readTeams(null)).toEqual({});
    expect(readTeams("{oops")).toEqual({});
    expect(readTeams('{"c1":[{"id":"u1","name":"Ann"},{"id":2}],"c2":"x"}')).toEqual({
      c1: [{ id: "u1", name: "Ann" }],
    });
  });

  it("reads prompts in every stored form", () => {
    expect(readPrompts(null)).toEqual(BUILT_IN_PROMPTS);
    expect(readPrompts("{broken")).toEqual(BUILT_IN_PROMPTS);
    expect(readPrompts("[]")).toEqual({ assistant: [], coach: BUILT_IN_PROMPTS.coach });
    const mine = [{ id: "a", label: "L", text: "T", lane: "auto" }];
    expect(readPrompts(JSON.stringify(mine))).toEqual({ assistant: mine, coach: BUILT_IN_PROMPTS.coach });
    expect(readPrompts(JSON.stringify({ coach: mine, assistant: 5 }))).toEqual({
      assistant: BUILT_IN_PROMPTS.assistant,
      coach: mine,
    });
    expect(BUILT_IN_PROMPTS.assistant.map((p) => p.id)).toEqual([
      "seed-focus",
      "seed-largest",
      "seed-by-stage",
      "seed-most-opps",
      "seed-overdue",
      "seed-draft",
    ]);
  });
});
