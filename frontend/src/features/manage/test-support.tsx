// What the Manage screen's rendered tests share: mounting the screen (or one tab) over a fake back end,
// the calls it made, and waiting for a button to be enabled.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { expect } from "vitest";
import { setTransport } from "../../bridge";
import type { FakeTransport } from "../../bridge/fake-transport";
import { Manage } from "./Manage";

/** Mounts `view` over `fake`; `staleTime` gives queries the app's freshness where a test needs it. */
export function renderOver(fake: FakeTransport, view: ReactNode, staleTime = 0) {
  setTransport(fake);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime } } });
  render(<QueryClientProvider client={client}>{view}</QueryClientProvider>);
}

/** Mounts the Manage screen over `fake` and, when given, opens `tab`. */
export function renderManage(fake: FakeTransport, tab?: string, staleTime = 0) {
  renderOver(fake, <Manage />, staleTime);
  if (tab) fireEvent.mouseDown(screen.getByRole("tab", { name: tab }));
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
