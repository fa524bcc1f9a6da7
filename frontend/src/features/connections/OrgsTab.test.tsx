import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport } from "../../bridge/fake-transport";
import { clearNotices, notices } from "../../lib/notify-recorder";
import { connectionStore } from "../../stores/frame";
import { OrgsTab } from "./OrgsTab";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const row = (id: string, name: string, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  type: "salesforce",
  instance_url: "https://acme.my.salesforce.com",
  client_id: "3MVG9abcdefghij",
  username: null,
  status,
  created_at: 1,
  updated_at: 1,
  last_tested: null,
  ...extra,
});

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
  clearNotices();
});

function renderTab(client = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  return render(
    <QueryClientProvider client={client}>
      <OrgsTab />
    </QueryClientProvider>,
  );
}

// Rendering is slow on a busy machine; the checks themselves wait on nothing but the page.
describe("the Salesforce Orgs tab", { timeout: 30_000 }, () => {
  it("treats the demo apart and shows the sign-in address only on the card that signs in", async () => {
    let finishSignIn: (name: string) => void = () => {};
    const fake = createFakeTransport({
      list_connections: () => [
        row("demo", "Sample Data", "connected", { instance_url: null }),
        row("a", "Acme", "untested"),
        row("b", "Beta", "untested"),
      ],
      start_salesforce_oauth: () => new Promise((done) => (finishSignIn = done)),
      cancel_oauth: () => null,
    });
    setTransport(fake);
    renderTab();
    const cards = await screen.findAllByTestId("org-card");
    expect(cards).toHaveLength(3);
    const [demo, acme, beta] = cards as [HTMLElement, HTMLElement, HTMLElement];
    expect(within(demo).queryByText("Authenticate")).toBeNull();
    expect(within(demo).queryByText("Edit")).toBeNull();
    expect(within(demo).queryByTestId("status-badge")).toBeNull();
    expect(within(demo).getByText("Remove sample data")).toBeTruthy();
    expect(screen.queryByText("Try it with sample data - no org needed")).toBeNull();

    fireEvent.click(within(acme).getByText("Authenticate"));
    expect(await within(acme).findByText("Waiting for browser login…")).toBeTruthy();
    act(() => fake.emit("oauth_url_ready", "https://acme.my.salesforce.com/services/oauth2/authorize?x=1"));
    expect(within(acme).getByTestId("signin-address").textContent).toContain("/services/oauth2/authorize");
    expect(within(beta).queryByTestId("signin-address")).toBeNull();
    expect(fake.calls.find((c) => c.name === "start_salesforce_oauth")!.args).toEqual({
      connectionId: "a",
      instanceUrl: "https://acme.my.salesforce.com",
      clientId: "3MVG9abcdefghij",
    });

    fireEvent.click(within(acme).getByText("Cancel"));
    await waitFor(() => expect(within(acme).queryByText("Waiting for browser login…")).toBeNull());
    expect(fake.calls.some((c) => c.name === "cancel_oauth")).toBe(true);
    expect(within(acme).queryByTestId("signin-address")).toBeNull();
    finishSignIn("late");
  });

  it("says which sample pools were made when loading the sample data half succeeded", async () => {
    let seeded = false;
    const fake = createFakeTransport({
      list_connections: () => (seeded ? [row("demo", "Sample Data", "connected")] : []),
      seed_demo_connection: () => {
        seeded = true;
        return {
          ...row("demo", "Sample Data", "connected"),
          sample_pools: {
            made: ["Sample - Opportunities"],
            failed: [{ name: "Sample - Accounts", message: "failed to create table: disk full" }],
          },
        };
      },
    });
    setTransport(fake);
    renderTab();
    fireEvent.click(await screen.findByText("Or try it with sample data - no org needed"));
    await waitFor(() =>
      expect(notices.warnings).toEqual([
        'Sample data connected with "Sample - Opportunities", but "Sample - Accounts" could not be made: failed to create table: disk full. Load the sample data again to retry.',
      ]),
    );
    expect(notices.errors).toEqual([]);
    expect(notices.successes).toEqual([]);
    // The answer's report stays out of the connection list.
    await waitFor(() => expect(connectionStore.getState().connections.map((c) => c.id)).toEqual(["demo"]));
    expect(connectionStore.getState().connections[0]).not.toHaveProperty("sample_pools");
  });

  it("confirms before deleting and names the connection, then forgets the chats it took", async () => {
    const fake = createFakeTransport({
      list_connections: () => [row("a", "Acme", "connected", { username: "u@acme.com" })],
      delete_connection: () => null,
    });
    setTransport(fake);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    // The Assistant's list, read before the delete took the connection's pools and their threads.
    client.setQueryData(["chat_threads", "assistant"], [{ id: "t1", pool_ids: '["p1"]' }]);
    renderTab(client);
    const card = await screen.findByTestId("org-card");
    expect(within(card).getByText("u@acme.com")).toBeTruthy();
    expect(within(card).getByText("Test")).toBeTruthy();
    fireEvent.click(within(card).getByLabelText("Delete Acme"));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Delete connection?")).toBeTruthy();
    fireEvent.click(within(dialog).getByText("Delete"));
    await waitFor(() =>
      expect(fake.calls.some((c) => c.name === "delete_connection" && c.args.id === "a")).toBe(true),
    );
    await waitFor(() => expect(client.getQueryData(["chat_threads", "assistant"])).toBeUndefined());
  });

  it("offers a new sign-in to a connection whose tokens cannot be read", async () => {
    const fake = createFakeTransport({
      list_connections: () => [
        row("a", "Acme", "connected", { needs_sign_in: true }),
        row("b", "Beta", "connected", { needs_sign_in: false }),
      ],
      start_salesforce_oauth: () => new Promise(() => {}),
    });
    setTransport(fake);
    renderTab();
    const [acme, beta] = (await screen.findAllByTestId("org-card")) as [HTMLElement, HTMLElement];
    expect(within(acme).getByTestId("status-badge").textContent).toBe("Sign in again");
    expect(within(acme).queryByText("Test")).toBeNull();
    expect(within(beta).getByTestId("status-badge").textContent).toBe("Connected");
    expect(within(beta).queryByText("Authenticate")).toBeNull();
    fireEvent.click(within(acme).getByText("Authenticate"));
    await waitFor(() => expect(fake.calls.some((c) => c.name === "start_salesforce_oauth")).toBe(true));
  });

  it("refuses a form that breaks its rules before calling the back end", async () => {
    const fake = createFakeTransport({
      list_connections: () => [],
      create_connection: () => row("n", "New", "untested"),
    });
    setTransport(fake);
    renderTab();
    expect(await screen.findByText("No Salesforce orgs connected yet")).toBeTruthy();
    fireEvent.click(screen.getAllByText("Add org")[0]!);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Add Salesforce org")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("Instance URL"), {
      target: { value: "http://example.com" },
    });
    fireEvent.change(within(dialog).getByLabelText("Consumer Key (Client ID)"), {
      target: { value: "short" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add org" }));
    expect(await within(dialog).findByText("Name is required")).toBeTruthy();
    expect(within(dialog).getByText("Consumer Key appears too short")).toBeTruthy();
    expect(within(dialog).getByText(/^Must be a Salesforce instance URL/)).toBeTruthy();
    expect(fake.calls.some((c) => c.name === "create_connection")).toBe(false);

    fireEvent.change(within(dialog).getByLabelText("Nickname"), { target: { value: "New" } });
    fireEvent.change(within(dialog).getByLabelText("Instance URL"), {
      target: { value: "https://acme.my.salesforce.com" },
    });
    fireEvent.change(within(dialog).getByLabelText("Consumer Key (Client ID)"), {
      target: { value: "3MVG9abcdefghij" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add org" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.calls.find((c) => c.name === "create_connection")!.args).toEqual({
      name: "New",
      instanceUrl: "https://acme.my.salesforce.com",
      clientId: "3MVG9abcdefghij",
    });
  });
});
