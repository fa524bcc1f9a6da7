import { describe, expect, it } from "vitest";
import { supportMailto } from "./About";
import { currencyOptions, currencySample } from "./currency";
import { initialSettingsTab } from "./Settings";
import { checkFailureState, updateStatusLine } from "./update-panel";

describe("settings", () => {
  it.each([
    ["tab=dashboards", "dashboards"],
    ["tab=about", "about"],
    ["tab=nonsense", "orgs"],
    ["", "orgs"],
  ])("opens %j on %s", (search, tab) => {
    expect(initialSettingsTab(search)).toBe(tab);
  });

  it("offers a stored code outside the list and samples only real currencies", () => {
    expect(currencyOptions("USD")).toHaveLength(10);
    expect(currencyOptions("NZD").at(-1)).toEqual({ code: "NZD", label: "NZD" });
    expect(currencySample("XYZ", "en-US")).toBe("-");
    expect(currencySample("NZD", "en-US")).toBe("NZ$1,250");
    expect(currencySample("JPY", "en-US")).toBe("¥1,250");
  });

  it("reads an updater without key or endpoint as a build without updates, any other failure as an error", () => {
    expect(checkFailureState({ code: "UPDATE_ERROR", message: "updater has no pubkey configured" })).toEqual({
      kind: "not-set-up",
    });
    expect(checkFailureState("no update endpoint configured")).toEqual({ kind: "not-set-up" });
    expect(updateStatusLine({ kind: "not-set-up" })).toBe("Updates are not set up in this build");
    expect(checkFailureState(new Error("signature mismatch"))).toEqual({
      kind: "error",
      message: "signature mismatch",
    });
    expect(updateStatusLine({ kind: "available", version: "0.4.0" })).toBe("Version 0.4.0 is available");
  });

  it("writes the support mail's subject and body URL-encoded", () => {
    expect(supportMailto()).toBe(
      "mailto:support@quorvel.app?subject=Quorvel%20diagnostics&body=Please%20describe%20what%20happened%2C%20then%20paste%20the%20copied%20diagnostics%20below%3A%0A%0A",
    );
  });
});
