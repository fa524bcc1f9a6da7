import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport } from "../../bridge/fake-transport";
import { SavedQueriesTab } from "./SavedQueriesTab";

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
  cleanup();
  setTransport(null);
});

function renderTab(list: unknown[]) {
  setTransport(createFakeTransport({ list_saved_queries: () => list }));
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <SavedQueriesTab />
    </QueryClientProvider>,
  );
}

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

  it("shows an empty library without a list and keeps import available", async () => {
    renderTab([]);
    await waitFor(() => expect(screen.getByText("No saved queries yet")).toBeTruthy());
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect((screen.getByRole("button", { name: /selected$/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Import from file" }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });
});
