import { describe, expect, it } from "vitest";
import { barWidth, ownershipSummary, share, shareText } from "./ownership-model";

const EN = "en-US";

describe("the ownership figures", () => {
  it("writes the summary with its owner count in the singular only for one", () => {
    const owners = [{ owner_id: "005A", owner_name: "Ann", record_count: 1_000 }];
    const one = ownershipSummary({ object_name: "Account", total_records: 1_500, owners }, EN);
    expect(`${one.total}${one.middle}${one.owners}${one.end}`).toBe(
      "1,500 total Account records across 1 owner",
    );
    const none = ownershipSummary({ object_name: "Lead", total_records: 0, owners: [] }, EN);
    expect(`${none.total}${none.middle}${none.owners}${none.end}`).toBe(
      "0 total Lead records across 0 owners",
    );
  });

  it("rounds the share to one decimal, never divides by zero, and keeps a sliver of bar", () => {
    // clang-format off
    const cases: [number, number, number, string, string][] = [
      [1, 3, 33.3, "33.3%", "33.3%"],
      [2, 3, 66.7, "66.7%", "66.7%"],
      [5, 5, 100, "100.0%", "100%"],
      [1, 1_000, 0.1, "0.1%", "0.5%"],
      [0, 0, 0, "0.0%", "0.5%"],
    ];
    // clang-format on
    for (const [count, total, s, text, bar] of cases) {
      expect(share(count, total)).toBe(s);
      expect(shareText(share(count, total))).toBe(text);
      expect(barWidth(share(count, total))).toBe(bar);
    }
  });
});
