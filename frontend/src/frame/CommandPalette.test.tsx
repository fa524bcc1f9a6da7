import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../bridge";
import { createFakeTransport } from "../bridge/fake-transport";
import { CommandPalette } from "./CommandPalette";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const savedQuery = (id: string, name: string, objectName: string | null) => ({
  id,
  name,
  connection_id: "demo",
  soql_text: "SELECT Id FROM Account",
  object_name: objectName,
  last_run: null,
  last_record_count: null,
  created_at: 1,
  updated_at: 1,
});

describe("the command palette", { timeout: 30_000 }, () => {
  it("lists the saved queries and opens the chosen one on the Sales Data page", async () => {
    setTransport(
      createFakeTransport({
        list_saved_queries: () => [
          savedQuery("q1", "Big deals", "Opportunity"),
          savedQuery("q2", "West accounts", null),
        ],
      }),
    );
    const location = memoryLocation({ path: "/dashboard", record: true });
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <Router hook={location.hook} searchHook={location.searchHook}>
          <CommandPalette open onOpenChange={() => {}} />
        </Router>
      </QueryClientProvider>,
    );
    const group = await screen.findByRole("group", { name: "Saved queries" });
    expect(
      within(group)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Big dealsOpportunity", "West accounts"]);
    const field = screen.getByLabelText("Type a command");
    fireEvent.change(field, { target: { value: "opportun" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Big dealsOpportunity"]);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(location.history?.at(-1)).toBe("/data?q=q1");
  });
});
