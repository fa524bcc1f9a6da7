import { describe, expect, it } from "vitest";
import type { OrgUser, StaleCategory } from "../../bridge/admin";
import type { RecordPreview, WriteSummary } from "../../bridge/admin-fixes";
import {
  CLOSE_WORDS,
  canApply,
  cappedNote,
  chosenStage,
  closeButton,
  closeDescription,
  closeKind,
  confirmRows,
  type FixWords,
  offersClose,
  outcome,
  outcomeText,
  ownerChoices,
  PICKLIST_FIX_WORDS,
  picklistFixDescription,
  previewIds,
  previewLine,
  REASSIGN_WORDS,
  reassignButton,
  reassignDescription,
  replacementOptions,
  updateButton,
} from "./fix-model";

const EN = "en-US";

function preview(n: number, capped = false): RecordPreview {
  const records = Array.from({ length: n }, (_, i) => ({ id: `006${i}`, name: `Deal ${i}` }));
  return { records, total: n, capped };
}

describe("the preview line", () => {
  it("waits, fails, or counts the listed records with the capped note", () => {
    // clang-format off
    const cases: [FixWords, Parameters<typeof previewLine>[1], string][] = [
      [CLOSE_WORDS, { status: "pending" }, "Loading deals…"],
      [CLOSE_WORDS, { status: "error" }, "Couldn't load the deals to close."],
      [CLOSE_WORDS, { status: "ready", preview: preview(1) }, "1 deal will close"],
      [CLOSE_WORDS, { status: "ready", preview: preview(0) }, "0 deals will close"],
      [
        CLOSE_WORDS,
        { status: "ready", preview: preview(2000, true) },
        "2,000 deals will close (first 2000; re-run for more)",
      ],
      [REASSIGN_WORDS, { status: "error" }, "Couldn't load the records to move."],
      [REASSIGN_WORDS, { status: "ready", preview: preview(1_234) }, "1,234 records will move"],
      [PICKLIST_FIX_WORDS, { status: "pending" }, "Loading records…"],
      [PICKLIST_FIX_WORDS, { status: "error" }, "Couldn't load the records."],
      [PICKLIST_FIX_WORDS, { status: "ready", preview: preview(1) }, "1 record will change"],
    ];
    // clang-format on
    for (const [words, state, text] of cases) expect(previewLine(words, state, EN)).toBe(text);
    expect(cappedNote(preview(3))).toBe("");
  });

  it("sends the ids of exactly the listed rows, repeats and order kept", () => {
    const p: RecordPreview = {
      records: [
        { id: "b", name: "B" },
        { id: "a", name: "(unnamed)" },
        { id: "b", name: "B" },
      ],
      total: 3,
      capped: true,
    };
    expect(previewIds(p)).toEqual(["b", "a", "b"]);
  });
});

describe("the write button", () => {
  it("is enabled only with a choice, a listed record and no write running", () => {
    // clang-format off
    const cases: [boolean, RecordPreview | undefined, boolean, boolean][] = [
      [true, preview(2), false, true],
      [false, preview(2), false, false],
      [true, preview(0), false, false],
      [true, undefined, false, false],
      [true, preview(2), true, false],
    ];
    // clang-format on
    for (const [chosen, p, writing, enabled] of cases) expect(canApply(chosen, p, writing)).toBe(enabled);
  });

  it("counts the records with grouping and names the new owner once chosen", () => {
    expect(closeButton(1, EN)).toBe("Close 1 deal");
    expect(closeButton(2_500, EN)).toBe("Close 2,500 deals");
    expect(reassignButton(3, null, EN)).toBe("Apply to 3 records");
    expect(reassignButton(1, "Bo Chan", EN)).toBe("Apply to 1 record → Bo Chan");
    expect(updateButton(1, EN)).toBe("Update 1 record");
    expect(updateButton(0, EN)).toBe("Update 0 records");
  });
});

describe("the outcome", () => {
  it("counts only what was confirmed, names the failures and marks only a clean write as done", () => {
    const cases: [FixWords, WriteSummary, string, boolean][] = [
      [CLOSE_WORDS, { succeeded: 3, failed: 0, errors: [] }, "Closed 3 deals.", true],
      [CLOSE_WORDS, { succeeded: 1, failed: 0, errors: [] }, "Closed 1 deal.", true],
      [
        REASSIGN_WORDS,
        { succeeded: 1_200, failed: 1, errors: ["x"] },
        "Reassigned 1,200 records, 1 failed.",
        false,
      ],
      [
        PICKLIST_FIX_WORDS,
        { succeeded: 0, failed: 250, errors: ["y"] },
        "Updated 0 records, 250 failed.",
        false,
      ],
    ];
    for (const [words, summary, text, clean] of cases) {
      const o = outcome(words, summary, EN);
      expect(outcomeText(o)).toBe(text);
      expect(o.clean).toBe(clean);
    }
    expect(outcome(CLOSE_WORDS, { succeeded: 2, failed: 3, errors: [] }, EN).failed).toBe(", 3 failed");
  });

  it("confirms the org, the object, the dialog's rows and the listed count", () => {
    expect(confirmRows("Demo org", "Opportunity", [["Field", "StageName"]], preview(1_500), EN)).toEqual([
      ["Org", "Demo org"],
      ["Object", "Opportunity"],
      ["Field", "StageName"],
      ["Records", "1,500"],
    ]);
    expect(confirmRows("Demo org", "Account", [], undefined).at(-1)).toEqual(["Records", "-"]);
  });
});

describe("the dialogs' texts and choices", () => {
  it("describes each write", () => {
    expect(closeDescription("overdue", 90)).toBe(
      "Mark the open opportunities past their close date as closed-lost. This writes to Salesforce.",
    );
    expect(closeDescription("neglected", 30)).toBe(
      "Mark the open opportunities untouched in 30 days as closed-lost. This writes to Salesforce.",
    );
    const d = reassignDescription("Account", true);
    expect(`${d.before}Ann Lee${d.after}`).toBe(
      "Move Account records owned by the deactivated user Ann Lee to an active user. This writes to Salesforce.",
    );
    const o = reassignDescription("Contact", false);
    expect(`${o.before}Ann Lee${o.after}`).toBe(
      "Move Contact records owned by Ann Lee to an active user. This writes to Salesforce.",
    );
    expect(picklistFixDescription("Won-ish", "Stage")).toBe(
      'Replace the invalid value "Won-ish" in Stage with a valid option, across every record that has it. This writes to Salesforce.',
    );
  });

  it("offers closing only on rows of the object named exactly Opportunity, by their kind", () => {
    const row = (object_name: string, kind: string): StaleCategory => ({
      object_name,
      kind,
      record_count: 1,
      total_amount: null,
      samples: [],
    });
    expect(offersClose(row("Opportunity", "overdue"))).toBe(true);
    expect(offersClose(row("opportunity", "overdue"))).toBe(false);
    expect(offersClose(row("Account", "no_activity"))).toBe(false);
    expect(closeKind(row("Opportunity", "overdue"))).toBe("overdue");
    expect(closeKind(row("Opportunity", "no_activity"))).toBe("neglected");
  });

  it("keeps a listed stage, else takes the first, else none", () => {
    expect(chosenStage(["Closed Lost", "Lost - Price"], "")).toBe("Closed Lost");
    expect(chosenStage(["Closed Lost", "Lost - Price"], "Lost - Price")).toBe("Lost - Price");
    expect(chosenStage(["Closed Lost"], "Gone")).toBe("Closed Lost");
    expect(chosenStage([], "")).toBe("");
  });

  it("offers every user but the owner, with the title when there is one", () => {
    const users: OrgUser[] = [
      { id: "005A", name: "Ann Lee", title: "AE", email: null, is_active: true },
      { id: "005B", name: "Bo Chan", title: null, email: null, is_active: true },
      { id: "005C", name: "Cy Park", title: "", email: null, is_active: true },
    ];
    expect(ownerChoices(users, "005A")).toEqual([
      { id: "005B", text: "Bo Chan" },
      { id: "005C", text: "Cy Park" },
    ]);
    expect(ownerChoices(users, "005Z")[0]).toEqual({ id: "005A", text: "Ann Lee (AE)" });
  });

  it("offers the active options other than the invalid value, in describe order, each once", () => {
    const entry = (value: string, active = true) => ({ value, label: null, active });
    expect(
      replacementOptions(
        [entry("Open"), entry("Won-ish"), entry("Old", false), entry("Closed"), entry("Open")],
        "Won-ish",
      ),
    ).toEqual(["Open", "Closed"]);
  });
});
