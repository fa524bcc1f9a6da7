import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ResultsTable } from "./ResultsTable";
import {
  cellDisplayText,
  filterRecords,
  nextSort,
  pageWindow,
  sortRecords,
  statusText,
  emptyResultsText,
  type QueryResult,
} from "./results-model";

afterEach(cleanup);

function result(records: Record<string, unknown>[], extra: Partial<QueryResult> = {}): QueryResult {
  const columns = extra.columns ?? [...new Set(records.flatMap((r) => Object.keys(r)))].sort();
  return { total_size: records.length, fetched_count: records.length, records, columns, ...extra };
}

describe("the results model", () => {
  it("sorts numbers by value with empty values last in both directions, stably", () => {
    const rows = [
      { Id: "a", Amount: 80 },
      { Id: "b", Amount: null },
      { Id: "c", Amount: 900 },
      { Id: "d" },
      { Id: "e", Amount: "" },
      { Id: "f", Amount: 80 },
    ];
    const ids = (dir: "asc" | "desc") =>
      sortRecords(rows, { column: "Amount", direction: dir }).map((r) => r.Id);
    expect(ids("desc")).toEqual(["c", "a", "f", "b", "d", "e"]);
    expect(ids("asc")).toEqual(["a", "f", "c", "b", "d", "e"]);
  });

  it("compares texts with numeric collation and booleans false first", () => {
    const texts = [{ N: "item 10" }, { N: "item 2" }, { N: "Item 1" }];
    expect(sortRecords(texts, { column: "N", direction: "asc" }).map((r) => r.N)).toEqual([
      "Item 1",
      "item 2",
      "item 10",
    ]);
    const flags = [{ B: true }, { B: false }];
    expect(sortRecords(flags, { column: "B", direction: "asc" }).map((r) => r.B)).toEqual([false, true]);
  });

  it("cycles a header's sort and starts another column ascending", () => {
    expect(nextSort(null, "A")).toEqual({ column: "A", direction: "asc" });
    expect(nextSort({ column: "A", direction: "asc" }, "A")).toEqual({ column: "A", direction: "desc" });
    expect(nextSort({ column: "A", direction: "desc" }, "A")).toBeNull();
    expect(nextSort({ column: "A", direction: "desc" }, "B")).toEqual({ column: "B", direction: "asc" });
  });

  it("filters on any present value, ignoring case", () => {
    const rows = [
      { Name: "ACME Corp", N: 1 },
      { Name: null, N: 12 },
      { Name: "Other", N: true },
    ];
    expect(filterRecords(rows, ["Name", "N"], "  acme ")).toEqual([rows[0]]);
    expect(filterRecords(rows, ["Name", "N"], "12")).toEqual([rows[1]]);
    expect(filterRecords(rows, ["Name", "N"], "null")).toEqual([]);
    expect(filterRecords(rows, ["Name", "N"], "tru")).toEqual([rows[2]]);
  });

  it.each([
    [120, 50, 0, { pageCount: 3, page: 0, start: 0, end: 50 }],
    [120, 50, 2, { pageCount: 3, page: 2, start: 100, end: 120 }],
    [120, 50, 9, { pageCount: 3, page: 2, start: 100, end: 120 }],
    [0, 200, 0, { pageCount: 1, page: 0, start: 0, end: 0 }],
  ])("pages %i rows by %i at index %i", (rows, per, index, expected) => {
    expect(pageWindow(rows, per, index)).toEqual(expected);
  });

  it.each([
    [null, "-"],
    [undefined, "-"],
    [false, "false"],
    [12.5, "12.5"],
    [{ Name: "Acme", attributes: {} }, "Acme"],
    [{ Name: 3 }, '{"Name":3}'],
  ])("shows %j as %s", (value, text) => {
    expect(cellDisplayText(value)).toBe(text);
  });

  it("words the status line", () => {
    expect(statusText(result([]), 0, "", "en-US")).toBe("No records returned");
    const partial = { ...result([{ Id: "1" }]), total_size: 2500, fetched_count: 2000 };
    expect(statusText(partial, 0, "", "en-US")).toBe(
      "Showing 2,000 of 2,500 records - increase LIMIT to see more",
    );
    expect(statusText(partial, 7, "x", "en-US")).toBe("7 of 2,000 records match");
    expect(statusText(result([{ Id: "1" }]), 1, "", "en-US")).toBe("1 record");
    // SELECT COUNT(): the count in the total size and no rows.
    const counted = result([], { total_size: 1200 });
    expect(statusText(counted, 0, "", "en-US")).toBe("Counted 1,200 records");
    expect(emptyResultsText(counted, "")).toBe("A COUNT() query answers the number alone, without rows");
    expect(emptyResultsText(result([]), "")).toBe("Query returned no results");
    expect(emptyResultsText(result([{ Id: "1" }]), "x")).toBe('No rows match "x"');
  });
});

function rows(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    Id: `id${i + 1}`,
    Name: i % 10 === 0 ? `ACME ${i + 1}` : `Co ${i + 1}`,
  }));
}

describe("the results table", () => {
  it("pages, and returns to the first page when the filter changes", () => {
    render(<ResultsTable result={result(rows(120))} />);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "50" } });
    expect(screen.getByText("1 / 3")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    expect(screen.getByText("3 / 3")).toBeTruthy();
    expect(screen.getByText("Showing 101–120 of 120")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("Filter rows…"), { target: { value: "acme" } });
    expect(screen.getByText("1 / 1")).toBeTruthy();
    expect(screen.getByText("12 of 120 records match")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Filter rows…"), { target: { value: "Zebra" } });
    expect(screen.getByText('No rows match "Zebra"')).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear filter" }));
    expect(screen.getByText("120 records")).toBeTruthy();
  }, 20_000);

  it("sorts by a header click and resets everything for a new answer", () => {
    const first = result([
      { Id: "1", Name: "b" },
      { Id: "2", Name: "a" },
    ]);
    const { rerender } = render(<ResultsTable key={1} result={first} />);
    fireEvent.click(screen.getByRole("button", { name: "Name" }));
    const names = () =>
      screen
        .getAllByRole("row")
        .slice(1)
        .map((r) => r.lastElementChild?.textContent);
    expect(names()).toEqual(["a", "b"]);
    fireEvent.change(screen.getByPlaceholderText("Filter rows…"), { target: { value: "a" } });
    rerender(<ResultsTable key={2} result={first} />);
    expect((screen.getByPlaceholderText("Filter rows…") as HTMLInputElement).value).toBe("");
    expect(names()).toEqual(["b", "a"]);
  });

  it("shows the empty answer and dims missing cells", () => {
    render(<ResultsTable result={result([], { columns: ["Id"] })} />);
    expect(screen.getByText("Query returned no results")).toBeTruthy();
    expect(screen.queryByPlaceholderText("Filter rows…")).toBeNull();
    cleanup();
    // SELECT COUNT() FROM Account: the count, not "no records".
    render(<ResultsTable result={result([], { total_size: 12, columns: [] })} />);
    expect(screen.getByText("Counted 12 records")).toBeTruthy();
    expect(screen.queryByText("No records returned")).toBeNull();
    cleanup();
    render(<ResultsTable result={result([{ Id: "1", Name: null }])} />);
    expect(screen.getByText("-").className).toBe("cell-empty");
  });
});
