import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport } from "../bridge/fake-transport";
import { setTransport } from "../bridge";
import { ErrorBoundary } from "../frame/ErrorBoundary";
import { installGlobalErrorReporting, rejectionText, windowErrorText } from "./reporting";

afterEach(() => {
  cleanup();
  setTransport(null);
});

function Broken(): never {
  throw new Error("render blew up");
}

describe("front-end error reporting", () => {
  it("logs a rendering failure as REACT and shows the fallback", async () => {
    const fake = createFakeTransport({ log_frontend_error: () => null });
    setTransport(fake);
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
    const call = fake.calls.find((c) => c.name === "log_frontend_error")!;
    expect(call.args.kind).toBe("REACT");
    const [message, stack, componentStack] = String(call.args.message).split("\n", 3);
    expect(message).toBe("render blew up");
    expect(stack).toContain("render blew up");
    expect(String(call.args.message)).toContain("Broken");
    expect(componentStack).toBeDefined();
  });

  it("drops a failure of the log itself", async () => {
    setTransport(createFakeTransport({ log_frontend_error: () => Promise.reject("down") }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByText("Something went wrong")).toBeTruthy();
  });

  it("words window errors and rejections", () => {
    const withStack = new ErrorEvent("error", {
      error: { stack: "E: x\n at f" },
      message: "m",
      filename: "a.js",
      lineno: 3,
      colno: 9,
    });
    expect(windowErrorText(withStack)).toBe("E: x\n at f (a.js:3:9)");
    const noStack = new ErrorEvent("error", { message: "Script error.", filename: "", lineno: 0, colno: 0 });
    expect(windowErrorText(noStack)).toBe("Script error. (:0:0)");
    expect(rejectionText("plain")).toBe("plain");
    expect(rejectionText({ stack: "S", message: "M" })).toBe("S");
    expect(rejectionText({ message: "M" })).toBe("M");
    expect(rejectionText(42)).toBe("unhandled rejection");
    expect(rejectionText(undefined)).toBe("unhandled rejection");
  });

  it("installs the window listeners once and sends both kinds", () => {
    const fake = createFakeTransport({ log_frontend_error: () => null });
    setTransport(fake);
    installGlobalErrorReporting();
    installGlobalErrorReporting();
    window.dispatchEvent(new ErrorEvent("error", { message: "bad", filename: "f.js", lineno: 1, colno: 2 }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "nobody caught me";
    window.dispatchEvent(rejection);
    expect(fake.calls).toEqual([
      { name: "log_frontend_error", args: { kind: "WINDOW_ERROR", message: "bad (f.js:1:2)" } },
      { name: "log_frontend_error", args: { kind: "UNHANDLED_REJECTION", message: "nobody caught me" } },
    ]);
  });
});
