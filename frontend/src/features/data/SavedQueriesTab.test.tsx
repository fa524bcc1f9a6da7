import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport, type FakeTransport } from "../../bridge/fake-transport";
import { clearNotices, notices } from "../../lib/notify-recorder";
import { SavedQueriesTab } from "./SavedQueriesTab";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const q = (id: string) => ({
  id,
  name: `Q ${id}`,
  connection_id: null,
  soql_text: "SELECT Id FROM Account",
  object_name: null,
  last_run: null,
  last_record_count: null,
  created_at: 1,
  updated_at: 1,
});

afterEach(() => {
  clearNotices();
  cleanup();
  setTransport(null);
});

function renderTab(list: ReturnType<typeof q>[]): FakeTransport {
  const fake = createFakeTransport({
    list_saved_queries: () => list,
    update_saved_query: ({ id, name }) => {
      const found = list.find((x) => x.id === id)!;
      found.name = name as string;
      return found;
    },
    delete_saved_query: ({ id }) => {
      list.splice(
        list.findIndex((x) => x.id === id),
        1,
      );
      return null;
    },
  });
  setTransport(fake);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <SavedQueriesTab />
    </QueryClientProvider>,
  );
  return fake;
}

const argsOf = (fake: FakeTransport, name: string) =>
  fake.calls.filter((c) => c.name === name).map((c) => c.args);

describe("the Saved Queries tab", { timeout: 30_000 }, () => {
  it("counts the ticked queries on the export button", async () => {
    renderTab([q("a"), q("b"), q("c")]);
    await screen.findByText("3 saved queries in your library");
    fireEvent.click(screen.getAllByRole("checkbox")[1]!);
    expect(screen.getByText("2 of 3 selected")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Export 2 selected" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "None" }));
    const button = screen.getByRole("button", { name: /selected$/ }) as HTMLButtonElement;
    expect(button.textContent).toBe("Export  selected");
    expect(button.disabled).toBe(true);
  });

  it("says where the exported queries were written", async () => {
    const fake = renderTab([q("a"), q("b")]);
    fake.handle("plugin:dialog.save", () => "/home/ann/Documents/team-queries.json");
    fake.handle("export_saved_queries_to_file", () => 2);
    fireEvent.click(await screen.findByRole("button", { name: "Export 2 selected" }));
    await waitFor(() =>
      expect(notices.successes).toEqual([
        "Exported 2 saved queries to /home/ann/Documents/team-queries.json",
      ]),
    );
  });

  it("shows an empty library without a list and keeps import available", async () => {
    renderTab([]);
    await waitFor(() => expect(screen.getByText("No saved queries yet")).toBeTruthy());
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect((screen.getByRole("button", { name: /selected$/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Import from file" }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it("renames a query on Enter, and calls nothing for a blank, the same name or Escape", async () => {
    const fake = renderTab([q("a"), q("b")]);
    await screen.findByText("2 saved queries in your library");
    const rename = async (text: string, key: string) => {
      fireEvent.click(screen.getByRole("button", { name: "Rename Q a" }));
      const field = screen.getByLabelText("Query name") as HTMLInputElement;
      expect(field.value).toBe("Q a");
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key });
      await waitFor(() => expect(screen.queryByLabelText("Query name")).toBeNull());
    };
    await rename("   ", "Enter");
    await rename(" Q a ", "Enter");
    await rename("Other", "Escape");
    expect(argsOf(fake, "update_saved_query")).toEqual([]);
    await rename("  Big deals ", "Enter");
    expect(argsOf(fake, "update_saved_query")).toEqual([
      { id: "a", name: "Big deals", soqlText: null, objectName: null },
    ]);
    await screen.findByText("Big deals");
  });

  it("deletes a query only once the user confirms", async () => {
    const fake = renderTab([q("a"), q("b")]);
    await screen.findByText("2 saved queries in your library");
    fireEvent.click(screen.getByRole("button", { name: "Delete Q a" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete saved query?" });
    expect(dialog.textContent).toContain("Q a will be deleted from your library.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(argsOf(fake, "delete_saved_query")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Delete Q a" }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete query" }));
    await waitFor(() => expect(argsOf(fake, "delete_saved_query")).toEqual([{ id: "a" }]));
    await screen.findByText("1 saved query in your library");
    expect(screen.queryByText("Q a")).toBeNull();
  });
});
