// What the Manage screen's rendered tests share: the orgs and the fake back end they start from, the
// reset around each test, mounting the screen (or one tab) over the fake, the calls it made, and waiting
// for a button to be enabled.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, expect } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../../bridge";
import { createFakeTransport, type FakeHandler, type FakeTransport } from "../../bridge/fake-transport";
import { clearNotices } from "../../lib/notify-recorder";
import { Manage } from "./Manage";

/** The orgs a test chooses from: one connected, one whose last test failed. */
export const TEST_ORGS = [
  { id: "demo", name: "Demo org", status: "connected" },
  { id: "prod", name: "Production", status: "error" },
];

/**
 * A fake back end that lists `orgs` and answers the chat-model check with `model` (null: none active);
 * `handlers` add to those or replace them.
 */
export function fakeManageBackEnd(
  handlers: Record<string, FakeHandler>,
  { orgs = TEST_ORGS, model = "tiny" }: { orgs?: unknown[]; model?: string | null } = {},
): FakeTransport {
  return createFakeTransport({
    list_connections: () => orgs,
    ensure_active_ai_model: () => model,
    ...handlers,
  });
}

/**
 * Before each test of the file: the recorded notices cleared, `before` run and local storage cleared; after
 * each, what it rendered unmounted. The file itself still routes notifications to the recorder.
 */
export function resetAroundEachTest(before?: () => void) {
  beforeEach(() => {
    clearNotices();
    before?.();
    window.localStorage.clear();
  });
  afterEach(unmountAll);
}

/** Mounts `view` over `fake`; `staleTime` gives queries the app's freshness where a test needs it. */
export function renderOver(fake: FakeTransport, view: ReactNode, staleTime = 0) {
  setTransport(fake);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime } } });
  render(<QueryClientProvider client={client}>{view}</QueryClientProvider>);
}

/**
 * Mounts the Manage screen over `fake` at `path` and, when given, opens `tab`; gives the addresses the
 * screen went to.
 */
export function renderManage(fake: FakeTransport, tab?: string, staleTime = 0, path = "/manage") {
  const location = memoryLocation({ path, record: true });
  renderOver(
    fake,
    <Router hook={location.hook} searchHook={location.searchHook}>
      <Manage />
    </Router>,
    staleTime,
  );
  if (tab) fireEvent.mouseDown(screen.getByRole("tab", { name: tab }));
  return location.history;
}

/** Unmounts what a test rendered and drops its fake back end. */
export function unmountAll() {
  cleanup();
  setTransport(null);
}

export const callsOf = (fake: FakeTransport, name: string) => fake.calls.filter((c) => c.name === name);

/** The button named `name` (within `root`), once it is enabled. */
export async function enabledButton(name: string | RegExp, root: HTMLElement = document.body) {
  const button = (await within(root).findByRole("button", { name })) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false));
  return button;
}
