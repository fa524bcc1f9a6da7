import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type {
  DuplicateGroupDetail,
  DuplicateScanResult,
  FieldPopulation,
  FieldPopulationResult,
} from "../../bridge/admin-hygiene";
import type { FakeHandler, FakeTransport } from "../../bridge/fake-transport";
import { callsOf, enabledButton, fakeManageBackEnd, renderManage, resetAroundEachTest } from "./test-support";
import { notices } from "../../lib/notify-recorder";
import { describeField } from "../../bridge/field-describe-fixture";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

function population(name: string, pct: number, populated: number, distinct: number, more = {}) {
  return {
    name,
    label: `${name} label`,
    field_type: "string",
    updateable: true,
    populated_count: populated,
    sample_size: 400,
    population_pct: pct,
    distinct_count: distinct,
    dominant_pct: 100,
    ...more,
  } satisfies FieldPopulation;
}

const POPULATION: FieldPopulationResult = {
  object_name: "Account",
  sample_size: 400,
  total_records: 12_345,
  fields: [
    population("Fax", 0, 0, 0),
    population("Legacy__c", 0.3, 1, 1),
    population("Tier__c", 20, 80, 1),
    population("Id", 100, 400, 400, { field_type: "id", updateable: false }),
  ],
};

const SCAN: DuplicateScanResult = {
  object_name: "Lead",
  field_name: "Name",
  field_label: "Full Name",
  total_duplicates: 2,
  total_affected_records: 1_207,
  groups: [
    { value: "Acme", count: 1_205 },
    { value: "Hannah Moss", count: 2 },
  ],
};

const DETAIL: DuplicateGroupDetail = {
  value: "Hannah Moss",
  field_count: 14,
  records: [
    {
      id: "00Q2",
      name: "Hannah Moss",
      created_date: "2025-01-02",
      last_modified: "2025-06-01",
      last_activity: null,
      populated_count: 11,
    },
    {
      id: "00Q1",
      name: "Hannah Moss",
      created_date: null,
      last_modified: "2024-03-04",
      last_activity: "2024-02-28",
      populated_count: 7,
    },
  ],
};

const field = (name: string, label: string, field_type: string) => describeField(name, field_type, { label });

const LEAD_FIELDS = [
  field("Id", "Lead ID", "id"),
  field("Name", "Full Name", "string"),
  field("Email", "Email", "email"),
  field("Company", "Company", "string"),
  field("IsConverted", "Converted", "boolean"),
];

function backEnd(extra: Record<string, FakeHandler> = {}, model: string | null = "tiny") {
  return fakeManageBackEnd(
    {
      list_sobjects: () => [
        { name: "Account", label: "Account", queryable: true },
        { name: "Lead", label: "Lead", queryable: true },
      ],
      describe_object: ({ objectName }) => ({
        name: objectName,
        label: objectName,
        label_plural: `${objectName}s`,
        queryable: true,
        fields: objectName === "Lead" ? LEAD_FIELDS : [field("Name", "Account Name", "string")],
        child_relationships: [],
      }),
      ...extra,
    },
    { model },
  );
}

const renderTab = (fake: FakeTransport, tab: string) => renderManage(fake, tab);
const enabled = (name: string | RegExp) => enabledButton(name);

/** Opens the object list and picks the object from its "Common" group. */
async function pickObject(name: string) {
  const button = await screen.findByRole("button", { name: /^(Select object…|Account|Lead)$/ });
  await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(button);
  const common = await screen.findByRole("group", { name: "Common" });
  fireEvent.click(within(common).getByRole("option", { name: new RegExp(`^${name}`) }));
}

function rowNames(table: HTMLElement): string[] {
  return within(table)
    .getAllByRole("row")
    .slice(1)
    .map((row) => within(row).getAllByRole("cell")[0]!.textContent ?? "");
}

resetAroundEachTest();

describe("the Unused Fields tab", () => {
  it("analyses the chosen object and narrows the fields by chip and text", async () => {
    let answer: (r: FieldPopulationResult) => void = () => {};
    const fake = backEnd({
      analyse_field_population: () => new Promise<FieldPopulationResult>((done) => (answer = done)),
    });
    renderTab(fake, "Unused Fields");
    expect(screen.getByText("Pick an object and click Analyse to see field population rates")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Analyse fields" }) as HTMLButtonElement).disabled).toBe(true);
    await pickObject("Account");
    fireEvent.click(await enabled("Analyse fields"));
    expect(await screen.findByText("Querying up to 2,000 records…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Analyse fields" }) as HTMLButtonElement).disabled).toBe(true);
    answer(POPULATION);
    expect(await screen.findByText("4 fields · sampled 400 of 12,345 records")).toBeTruthy();
    expect(callsOf(fake, "analyse_field_population")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Account",
    });

    const table = screen.getByRole("table", { name: "Field population" });
    expect(rowNames(table)).toEqual([
      "Fax labelFax",
      "Legacy__c labelLegacy__c",
      "Tier__c labelTier__c",
      "Id labelId",
    ]);
    const legacy = within(table).getAllByRole("row")[2]!;
    expect(within(legacy).getByText("1 / 400")).toBeTruthy();
    expect(within(legacy).getByText("0.3%")).toBeTruthy();
    expect(
      within(legacy).getByText("Almost unused - review whether this field is still needed"),
    ).toBeTruthy();
    expect(legacy.className).toBe("rate-row-low");
    expect(within(table).getAllByRole("row")[1]!.className).toBe("rate-row-empty");
    expect(within(table).getByText("Completely empty - strong candidate for removal")).toBeTruthy();
    expect(within(table).getByText("Always the same value, no variance (likely dead weight)")).toBeTruthy();
    expect(within(table).getByText("Well-used")).toBeTruthy();

    const chips = screen.getByRole("group", { name: "Show fields" });
    expect(
      within(chips)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["All 4", "Empty 1", "< 5% 1", "≥ 50% 1", "1 value 2"]);
    fireEvent.click(within(chips).getByRole("button", { name: "< 5% 1" }));
    expect(rowNames(table)).toEqual(["Fax labelFax", "Legacy__c labelLegacy__c"]);
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter fields…" }), { target: { value: "LEG" } });
    expect(rowNames(table)).toEqual(["Legacy__c labelLegacy__c"]);

    // A new result starts on "All" again.
    fireEvent.click(screen.getByRole("button", { name: "Analyse fields" }));
    answer({ ...POPULATION, total_records: 400 });
    await screen.findByText("4 fields · sampled 400 of 400 records");
    expect(within(chips).getByRole("button", { name: "All 4", pressed: true })).toBeTruthy();
  });

  it("clears the result for another object, drops a late answer and reports a failure", async () => {
    let answer: (r: FieldPopulationResult) => void = () => {};
    let fail = false;
    const fake = backEnd({
      analyse_field_population: () => {
        if (fail) throw { code: "API_ERROR", message: "INVALID_TYPE: sObject type 'Lead' is not supported." };
        return new Promise<FieldPopulationResult>((done) => (answer = done));
      },
    });
    renderTab(fake, "Unused Fields");
    await pickObject("Account");
    fireEvent.click(await enabled("Analyse fields"));
    answer(POPULATION);
    await screen.findByText("4 fields · sampled 400 of 12,345 records");

    await pickObject("Lead");
    expect(screen.queryByRole("table", { name: "Field population" })).toBeNull();
    expect(screen.getByText("Pick an object and click Analyse to see field population rates")).toBeTruthy();

    // Account's answer arriving after Lead was chosen is not shown as Lead's.
    fireEvent.click(await enabled("Analyse fields"));
    await pickObject("Account");
    answer(POPULATION);
    await waitFor(() => expect(screen.queryByText("Querying up to 2,000 records…")).toBeNull());
    expect(screen.queryByRole("table", { name: "Field population" })).toBeNull();

    fail = true;
    fireEvent.click(await enabled("Analyse fields"));
    await waitFor(() =>
      expect(notices.errors).toEqual([
        "Analysis failed: INVALID_TYPE: sObject type 'Lead' is not supported.",
      ]),
    );
  });
});

describe("the Duplicates tab", () => {
  it("scans a field, opens a group's records and asks which to keep", async () => {
    let inspections = 0;
    const fake = backEnd({
      detect_duplicates: () => SCAN,
      inspect_duplicate_group: ({ value }) => {
        inspections += 1;
        return value === "Hannah Moss" ? DETAIL : { value, field_count: 14, records: [DETAIL.records[0]] };
      },
      narrate_duplicate_merge: () => "Keep **record 1** and merge record 2 into it.",
    });
    renderTab(fake, "Duplicates");
    expect(screen.getByText("Pick an object and field, then scan to find duplicate values")).toBeTruthy();
    await pickObject("Lead");
    const check = screen.getByRole("combobox", { name: "Check field" }) as HTMLSelectElement;
    await waitFor(() =>
      expect(
        within(check)
          .getAllByRole("option")
          .map((o) => o.textContent),
      ).toEqual(["Company", "Email", "Full Name"]),
    );
    expect(check.value).toBe("Name");
    fireEvent.click(await enabled("Scan for duplicates"));
    expect(
      await screen.findByText("2 duplicate values found in Full Name affecting 1,207 records"),
    ).toBeTruthy();
    expect(callsOf(fake, "detect_duplicates")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Lead",
      fieldName: "Name",
    });
    const groups = screen.getByRole("table", { name: "Duplicate values" });
    expect(within(groups).getByRole("columnheader", { name: "Full Name value" })).toBeTruthy();
    expect(within(groups).getByText("1,205").className).toBe("dup-count tone-danger");
    expect(within(groups).getByText("2").className).toBe("dup-count tone-warning");

    const hannah = within(groups).getByRole("button", { name: "Hannah Moss" });
    fireEvent.click(hannah);
    expect(hannah.getAttribute("aria-expanded")).toBe("true");
    const records = await screen.findByRole("table", { name: "Records sharing Hannah Moss" });
    expect(callsOf(fake, "inspect_duplicate_group")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Lead",
      fieldName: "Name",
      value: "Hannah Moss",
    });
    expect(
      within(records)
        .getAllByRole("columnheader")
        .map((h) => h.textContent),
    ).toEqual(["#", "Name", "Complete", "Created", "Modified", "Last activity"]);
    const second = within(records).getAllByRole("row")[2]!;
    expect(
      within(second)
        .getAllByRole("cell")
        .map((c) => c.textContent),
    ).toEqual(["2", "Hannah Moss", "7/14", "-", "2024-03-04", "2024-02-28"]);
    expect(within(within(records).getAllByRole("row")[1]!).getByText("none")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Which to keep?" }));
    const advice = await screen.findByRole("region", { name: "Merge advice" });
    expect(within(advice).getByText("record 1").tagName).toBe("STRONG");
    expect(callsOf(fake, "narrate_duplicate_merge")[0]!.args).toEqual({ detail: DETAIL });
    expect(screen.getByRole("button", { name: "Re-assess" })).toBeTruthy();

    // Opening another group collapses this one, and its advice goes with it.
    fireEvent.click(within(groups).getByRole("button", { name: "Acme" }));
    expect(hannah.getAttribute("aria-expanded")).toBe("false");
    await screen.findByRole("table", { name: "Records sharing Acme" });
    expect(screen.queryByRole("region", { name: "Merge advice" })).toBeNull();
    // A single record leaves nothing to merge, so nothing is offered.
    expect(screen.queryByRole("button", { name: "Which to keep?" })).toBeNull();
    // Coming back within a minute reuses the records already loaded, without the old advice.
    fireEvent.click(hannah);
    await screen.findByRole("table", { name: "Records sharing Hannah Moss" });
    expect(inspections).toBe(2);
    expect(screen.getByRole("button", { name: "Which to keep?" })).toBeTruthy();
    fireEvent.click(hannah);
    expect(screen.queryByRole("table", { name: "Records sharing Hannah Moss" })).toBeNull();
  });

  it("checks a Case by the field it is named by, since a Case has no Name", async () => {
    const fake = backEnd({ detect_duplicates: () => SCAN });
    fake.handle("list_sobjects", () => [
      { name: "Account", label: "Account", queryable: true },
      { name: "Case", label: "Case", queryable: true },
    ]);
    fake.handle("describe_object", ({ objectName }) => ({
      name: objectName,
      label: objectName,
      label_plural: `${objectName}s`,
      queryable: true,
      fields:
        objectName === "Case"
          ? [
              { ...field("CaseNumber", "Case Number", "string"), name_field: true },
              field("Subject", "Subject", "string"),
            ]
          : [field("Name", "Account Name", "string")],
      child_relationships: [],
    }));
    renderTab(fake, "Duplicates");
    await pickObject("Case");
    const check = screen.getByRole("combobox", { name: "Check field" }) as HTMLSelectElement;
    await waitFor(() => expect(check.value).toBe("CaseNumber"));
    expect(within(check).queryByRole("option", { name: "Name" })).toBeNull();
    fireEvent.click(await enabled("Scan for duplicates"));
    await screen.findByRole("table", { name: "Duplicate values" });
    expect(callsOf(fake, "detect_duplicates")[0]!.args).toMatchObject({
      objectName: "Case",
      fieldName: "CaseNumber",
    });
  });

  it("clears the result for another field or object, the object's field going back to Name", async () => {
    const fake = backEnd({ detect_duplicates: () => SCAN });
    renderTab(fake, "Duplicates");
    await pickObject("Lead");
    const check = screen.getByRole("combobox", { name: "Check field" }) as HTMLSelectElement;
    await waitFor(() => expect(within(check).getAllByRole("option")).toHaveLength(3));
    fireEvent.change(check, { target: { value: "Email" } });
    fireEvent.click(await enabled("Scan for duplicates"));
    await screen.findByRole("table", { name: "Duplicate values" });
    expect(callsOf(fake, "detect_duplicates")[0]!.args).toMatchObject({ fieldName: "Email" });

    fireEvent.change(check, { target: { value: "Company" } });
    expect(screen.queryByRole("table", { name: "Duplicate values" })).toBeNull();
    fireEvent.click(await enabled("Scan for duplicates"));
    await screen.findByRole("table", { name: "Duplicate values" });
    await pickObject("Account");
    expect(screen.queryByRole("table", { name: "Duplicate values" })).toBeNull();
    expect(screen.getByText("Pick an object and field, then scan to find duplicate values")).toBeTruthy();
    await waitFor(() =>
      expect(
        within(check)
          .getAllByRole("option")
          .map((o) => o.textContent),
      ).toEqual(["Account Name"]),
    );
    expect(check.value).toBe("Name");
    // Another org clears it too, keeping the object: nothing shown may belong to an org no longer chosen.
    fireEvent.click(await enabled("Scan for duplicates"));
    await screen.findByRole("table", { name: "Duplicate values" });
    fireEvent.change(screen.getByRole("combobox", { name: "Org" }), { target: { value: "prod" } });
    expect(screen.queryByRole("table", { name: "Duplicate values" })).toBeNull();
    fireEvent.click(await enabled("Scan for duplicates"));
    await screen.findByRole("table", { name: "Duplicate values" });
    expect(callsOf(fake, "detect_duplicates").at(-1)!.args).toEqual({
      connectionId: "prod",
      objectName: "Account",
      fieldName: "Name",
    });
  });

  it("says when nothing repeats, and reports failures of the scan, the records and the advice", async () => {
    let scanFails = true;
    const fake = backEnd({
      detect_duplicates: () => {
        if (scanFails) throw { code: "API_ERROR", message: "No such column 'Nme'" };
        return { ...SCAN, total_duplicates: 0, total_affected_records: 0, groups: [] };
      },
      narrate_duplicate_merge: () => {
        throw { code: "INFERENCE_ERROR", message: "no model loaded" };
      },
    });
    renderTab(fake, "Duplicates");
    await pickObject("Lead");
    fireEvent.click(await enabled("Scan for duplicates"));
    await waitFor(() => expect(notices.errors).toEqual(["Duplicate scan failed: No such column 'Nme'"]));
    scanFails = false;
    fireEvent.click(await enabled("Scan for duplicates"));
    expect(await screen.findByText("No duplicates found in Full Name")).toBeTruthy();
    expect(screen.getByLabelText("No findings")).toBeTruthy();
    expect(screen.queryByRole("table", { name: "Duplicate values" })).toBeNull();

    fake.handle("detect_duplicates", () => SCAN);
    let inspectFails = true;
    fake.handle("inspect_duplicate_group", () => {
      if (inspectFails) throw { code: "API_ERROR", message: "Request limit exceeded" };
      return DETAIL;
    });
    fireEvent.click(await enabled("Scan for duplicates"));
    fireEvent.click(await screen.findByRole("button", { name: "Hannah Moss" }));
    expect(await screen.findByText("Couldn't load records: Request limit exceeded")).toBeTruthy();
    // A failure is not kept: opening the group again asks again.
    inspectFails = false;
    fireEvent.click(screen.getByRole("button", { name: "Hannah Moss" }));
    fireEvent.click(screen.getByRole("button", { name: "Hannah Moss" }));
    fireEvent.click(await screen.findByRole("button", { name: "Which to keep?" }));
    await waitFor(() => expect(notices.errors.at(-1)).toBe("Couldn't get a recommendation: no model loaded"));
    expect(screen.queryByRole("region", { name: "Merge advice" })).toBeNull();
    expect((screen.getByRole("button", { name: "Which to keep?" }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it("offers no advice without a chat model or records, and drops advice after the group closed", async () => {
    let advise: (text: string) => void = () => {};
    const withModel = backEnd({
      detect_duplicates: () => SCAN,
      inspect_duplicate_group: () => DETAIL,
      narrate_duplicate_merge: () => new Promise<string>((done) => (advise = done)),
    });
    renderTab(withModel, "Duplicates");
    await pickObject("Lead");
    fireEvent.click(await enabled("Scan for duplicates"));
    const hannah = await screen.findByRole("button", { name: "Hannah Moss" });
    fireEvent.click(hannah);
    fireEvent.click(await screen.findByRole("button", { name: "Which to keep?" }));
    await waitFor(() =>
      expect((screen.getByRole("button", { name: "Which to keep?" }) as HTMLButtonElement).disabled).toBe(
        true,
      ),
    );
    fireEvent.click(hannah);
    fireEvent.click(hannah);
    await screen.findByRole("table", { name: "Records sharing Hannah Moss" });
    advise("Keep record 1.");
    await new Promise((done) => setTimeout(done, 20));
    expect(screen.queryByRole("region", { name: "Merge advice" })).toBeNull();
    expect((screen.getByRole("button", { name: "Which to keep?" }) as HTMLButtonElement).disabled).toBe(
      false,
    );
    cleanup();

    const inspect: FakeHandler = ({ value }) =>
      value === "Acme" ? { value, field_count: 14, records: [] } : DETAIL;
    renderTab(
      backEnd({ detect_duplicates: () => SCAN, inspect_duplicate_group: inspect }, null),
      "Duplicates",
    );
    await pickObject("Lead");
    fireEvent.click(await enabled("Scan for duplicates"));
    fireEvent.click(await screen.findByRole("button", { name: "Hannah Moss" }));
    await screen.findByRole("table", { name: "Records sharing Hannah Moss" });
    expect(screen.queryByRole("button", { name: "Which to keep?" })).toBeNull();
    // Records changed since the scan: say so rather than show an empty table.
    fireEvent.click(screen.getByRole("button", { name: "Acme" }));
    expect(await screen.findByText("No records hold this value any more.")).toBeTruthy();
  });
});
