import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport, type FakeTransport } from "../../bridge/fake-transport";
import type { KnowledgeSource } from "../../bridge/knowledge";
import { SourceMaterial } from "./SourceMaterial";
import { clearNotices, notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

/** A back end of two scopes in memory; adds answer in order, and a name in `failing` is refused. */
function knowledgeBackEnd(failing: Set<string> = new Set()) {
  const sources: KnowledgeSource[] = [];
  let next = 1;
  const add = (scope: string, kind: string, name: string, location: string | null) => {
    if (failing.has(name)) throw { code: "VALIDATION_ERROR", message: `${name} refused` };
    const source = {
      id: `s${next++}`,
      name,
      kind,
      location,
      chunk_count: 2,
      created_at: next,
      scope,
    } as KnowledgeSource;
    sources.unshift(source);
    return source;
  };
  const fake = createFakeTransport({
    list_knowledge_sources: ({ scope }) => sources.filter((s) => s.scope === scope),
    add_knowledge_file: ({ filePath, scope }) =>
      add(String(scope), "file", String(filePath).split("/").pop()!, String(filePath)),
    add_knowledge_url: ({ url, scope }) => add(String(scope), "url", String(url), String(url)),
    add_knowledge_text: ({ name, scope }) => add(String(scope), "text", String(name) || "Pasted note", null),
    delete_knowledge_source: ({ sourceId }) => {
      sources.splice(
        sources.findIndex((s) => s.id === sourceId),
        1,
      );
      return null;
    },
  });
  return { fake, sources };
}

function renderTab(fake: FakeTransport) {
  setTransport(fake);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <SourceMaterial />
    </QueryClientProvider>,
  );
  return {
    assistant: screen.getByTestId("source-section-assistant"),
    coach: screen.getByTestId("source-section-coach"),
  };
}

const calls = (fake: FakeTransport, name: string) =>
  fake.calls.filter((c) => c.name === name).map((c) => c.args);

beforeEach(() => {
  clearNotices();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe("the Source Material tab", { timeout: 30_000 }, () => {
  it("shows both scopes with their empty texts and icons by kind", async () => {
    const { fake, sources } = knowledgeBackEnd();
    sources.push(
      {
        id: "a",
        name: "Brand voice",
        kind: "text",
        location: null,
        chunk_count: 4,
        created_at: 3,
        scope: "assistant",
      },
      {
        id: "b",
        name: "Pricing.pdf",
        kind: "file",
        location: "/p",
        chunk_count: 1,
        created_at: 2,
        scope: "assistant",
      },
    );
    const { assistant, coach } = renderTab(fake);
    expect(within(assistant).getByText("Assistant material")).toBeTruthy();
    const rows = await within(assistant).findAllByTestId("source-row");
    expect(rows.map((r) => r.textContent)).toEqual(["Brand voice· 4 chunks", "Pricing.pdf· 1 chunks"]);
    expect(rows.map((r) => r.querySelector("[data-icon]")!.getAttribute("data-icon"))).toEqual([
      "text",
      "document",
    ]);
    expect(
      await within(coach).findByText(
        "Add your sales playbooks, methodology or process docs. Without them the Coach still works, it just gives general sales advice rather than yours.",
      ),
    ).toBeTruthy();
    expect(calls(fake, "list_knowledge_sources")).toEqual([{ scope: "assistant" }, { scope: "coach" }]);
  });

  it("says before any add that the first one downloads the embedding model, and its size", async () => {
    const note =
      "Adding source material needs the embedding model (about 147 MB), which is downloaded the first time a source is added.";
    for (const downloaded of [false, true]) {
      const { fake } = knowledgeBackEnd();
      fake.handle("list_ai_models", () => [
        { id: "chat", kind: "chat", approximate_size_bytes: 2_000_000_000, downloaded: false },
        { id: "embed", kind: "embedding", approximate_size_bytes: 146_500_000, downloaded },
      ]);
      const { assistant } = renderTab(fake);
      await within(assistant).findByText(/Add your product or brand material/);
      await waitFor(() => expect(calls(fake, "list_ai_models")).toHaveLength(1));
      if (downloaded) expect(screen.queryByText(note)).toBeNull();
      else expect(await screen.findByText(note)).toBeTruthy();
      cleanup();
    }
  });

  it("adds chosen files one at a time and goes on past a failure", async () => {
    const { fake } = knowledgeBackEnd(new Set(["two.docx"]));
    fake.handle("plugin:dialog.open", () => ["/d/one.pdf", "/d/two.docx", "/d/three.md"]);
    const { assistant } = renderTab(fake);
    fireEvent.click(within(assistant).getByText("Add files"));
    await waitFor(() => expect(within(assistant).getAllByTestId("source-row")).toHaveLength(2));
    expect(calls(fake, "plugin:dialog.open")).toEqual([
      { filters: [{ name: "Document", extensions: ["pdf", "docx", "txt", "md"] }], multiple: true },
    ]);
    expect(calls(fake, "add_knowledge_file")).toEqual([
      { filePath: "/d/one.pdf", scope: "assistant" },
      { filePath: "/d/two.docx", scope: "assistant" },
      { filePath: "/d/three.md", scope: "assistant" },
    ]);
    expect(notices.successes).toEqual(['Added "one.pdf" (2 chunks)', 'Added "three.md" (2 chunks)']);
    expect(notices.errors).toEqual(["Couldn't add source: two.docx refused"]);
  });

  it("adds every address of the box in order and keeps in it only the ones that failed", async () => {
    const { fake } = knowledgeBackEnd(new Set(["https://b.example"]));
    const { coach } = renderTab(fake);
    fireEvent.click(within(coach).getByText("Add URL"));
    const box = within(coach).getByLabelText("Page addresses") as HTMLTextAreaElement;
    expect(box.placeholder.split("\n")).toHaveLength(2);
    const button = within(coach).getByText("Add URLs").closest("button")!;
    fireEvent.change(box, { target: { value: " , ,\n" } });
    fireEvent.click(button);
    expect(calls(fake, "add_knowledge_url")).toEqual([]);
    fireEvent.change(box, { target: { value: "https://a.example, https://b.example\nhttps://c.example" } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(box.value).toBe("https://b.example"));
    expect(calls(fake, "add_knowledge_url").map((a) => a.url)).toEqual([
      "https://a.example",
      "https://b.example",
      "https://c.example",
    ]);
    expect(notices.errors).toEqual(["Couldn't add page: https://b.example refused"]);
    expect(within(coach).getByLabelText("Page addresses")).toBeTruthy();
  });

  it("keeps a pasted text that failed and closes the panel after one that was added", async () => {
    const { fake } = knowledgeBackEnd(new Set(["Doomed"]));
    const { assistant } = renderTab(fake);
    fireEvent.click(within(assistant).getByText("Paste text"));
    const title = within(assistant).getByLabelText("Title") as HTMLInputElement;
    const text = within(assistant).getByLabelText("Text") as HTMLTextAreaElement;
    const add = within(assistant).getByText("Add text").closest("button")!;
    fireEvent.change(title, { target: { value: "Doomed" } });
    expect(add.disabled).toBe(true);
    fireEvent.change(text, { target: { value: "   " } });
    expect(add.disabled).toBe(true);
    fireEvent.change(text, { target: { value: "Some notes" } });
    fireEvent.click(add);
    await waitFor(() => expect(notices.errors).toEqual(["Couldn't add that text: Doomed refused"]));
    expect(title.value).toBe("Doomed");
    expect(text.value).toBe("Some notes");

    fireEvent.change(title, { target: { value: "" } });
    fireEvent.click(add);
    await waitFor(() => expect(within(assistant).queryByLabelText("Text")).toBeNull());
    expect(calls(fake, "add_knowledge_text").at(-1)).toEqual({
      name: "",
      text: "Some notes",
      scope: "assistant",
    });
    expect(notices.successes).toEqual(['Added "Pasted note" (2 chunks)']);
    expect(await within(assistant).findByText("Pasted note")).toBeTruthy();
  });

  it("keeps the other scope usable while one indexes, and deletes at once", async () => {
    const { fake, sources } = knowledgeBackEnd();
    sources.push({
      id: "c1",
      name: "Playbook",
      kind: "url",
      location: "u",
      chunk_count: 9,
      created_at: 1,
      scope: "coach",
    });
    let finish: (v: unknown) => void = () => {};
    fake.handle("plugin:dialog.open", () => ["/d/big.pdf"]);
    fake.handle("add_knowledge_file", () => new Promise((done) => (finish = done)));
    const { assistant, coach } = renderTab(fake);
    fireEvent.click(within(assistant).getByText("Add files"));
    expect(
      await within(assistant).findByText("Indexing… (the first time also downloads a small embedding model)"),
    ).toBeTruthy();
    expect(within(assistant).getByText("Add URL").closest("button")!.disabled).toBe(true);
    expect(within(coach).getByText("Add URL").closest("button")!.disabled).toBe(false);

    fireEvent.click(await within(coach).findByLabelText("Delete Playbook"));
    await waitFor(() => expect(within(coach).queryByText("Playbook")).toBeNull());
    expect(calls(fake, "delete_knowledge_source")).toEqual([{ sourceId: "c1" }]);
    finish({
      id: "n",
      name: "big.pdf",
      kind: "file",
      location: "/d/big.pdf",
      chunk_count: 1,
      created_at: 1,
      scope: "assistant",
    });
    await waitFor(() => expect(within(assistant).queryByText(/Indexing/)).toBeNull());
  });
});
