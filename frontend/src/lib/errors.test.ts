import { describe, expect, it } from "vitest";
import { errorText, isSessionExpiredError } from "./errors";

describe("errorText", () => {
  it.each([
    ["a code alone", { code: "DB_ERROR" }, "DB_ERROR: unknown"],
    ["an AppError", { code: "API_ERROR", message: "Bad request" }, "Bad request"],
    ["a text", "Command foo not found", "Command foo not found"],
    ["neither member", { other: 1 }, "[object Object]"],
    ["a missing value", undefined, "undefined"],
    ["a code with a non-text message", { code: "X", message: 42 }, "X: 42"],
    ["a code with a null message", { code: "X", message: null }, "X: null"],
    ["an Error", new Error("boom"), "boom"],
    ["null", null, "null"],
  ])("%s", (_name, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});

describe("isSessionExpiredError", () => {
  it.each([
    // A refusal's wording is not enough: only the code says the session lapsed.
    [{ code: "AUTH_ERROR", message: "Token refresh failed: Invalid_Grant" }, false],
    ["expired access/refresh token", false],
    // The back end's own lapsed-session error is recognised by its code, whatever its wording.
    [
      { code: "SESSION_EXPIRED", message: "Salesforce has signed out this org. Reconnect it to carry on." },
      true,
    ],
    ["Salesforce has signed out this org. Reconnect it to carry on.", false],
    [{ code: "API_ERROR", message: "Bad request" }, false],
  ])("%j → %s", (value, expected) => {
    expect(isSessionExpiredError(value)).toBe(expected);
  });
});
