import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { SESSION_KEY_TEXT } from "../bridge/browser-transport";
import { SessionKeyPage } from "./SessionGate";

afterEach(cleanup);

describe("the session key page", () => {
  it("tells a tab without a key that it has none, and a tab with an old key that its key is out of date", () => {
    render(<SessionKeyPage />);
    expect(screen.getByRole("heading").textContent).toBe("This page has no session key");
    cleanup();
    render(<SessionKeyPage hasKey />);
    expect(screen.getByRole("heading").textContent).toBe("This page's session key is out of date");
    expect(screen.getByText(/it is from an earlier run/)).toBeTruthy();
    expect(screen.getByText(SESSION_KEY_TEXT)).toBeTruthy();
  });
});
