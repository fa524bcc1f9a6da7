import { describe, expect, it } from "vitest";
import { errorText, isSessionExpiredError, isSignInNeededError } from "./errors";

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
    [
      "an error number at the end",
      { code: "IO_ERROR", message: "Cannot open /x/a.csv: Permission denied (os error 13)" },
      "Cannot open /x/a.csv: Permission denied",
    ],
    [
      "a full disk",
      "Export failed: the disk is full (No space left on device, os error 28)",
      "Export failed: the disk is full (No space left on device)",
    ],
    [
      "several numbers within the text",
      "a: Not a directory (os error 20); b: Is a directory (os error 21), so nothing was written",
      "a: Not a directory; b: Is a directory, so nothing was written",
    ],
    ["a text that only mentions an os error", "os error 5 (not ours)", "os error 5 (not ours)"],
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

describe("isSignInNeededError", () => {
  it("recognises the code of tokens that cannot be read, and nothing else", () => {
    expect(isSignInNeededError({ code: "SIGN_IN_NEEDED", message: "Acme needs you to sign in again" })).toBe(
      true,
    );
    expect(isSignInNeededError({ code: "KEYCHAIN_ERROR", message: "secret not found" })).toBe(false);
    expect(isSignInNeededError("Acme needs you to sign in again")).toBe(false);
  });
});
