import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import * as commands from "../bridge/commands";
import { DiagnosticsPanel } from "./About";

describe("the diagnostics panel", () => {
  it("says why the log cannot be written instead of showing it empty", async () => {
    const message =
      "Quorvel cannot write its diagnostics log at /data/diagnostics.log (Read-only file system (os error 30)), so problems are not being recorded.";
    const read = vi.spyOn(commands, "readDiagnostics").mockRejectedValueOnce({ code: "IO_ERROR", message });
    render(<DiagnosticsPanel />);
    fireEvent.click(screen.getByRole("button", { name: "View diagnostics" }));
    // The system's error number is left out of what the user reads.
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Quorvel cannot write its diagnostics log at /data/diagnostics.log (Read-only file system), so problems are not being recorded.",
    );
    expect(screen.queryByText("No problems logged.")).toBeNull();

    read.mockResolvedValueOnce("");
    fireEvent.click(screen.getByRole("button", { name: "Look again" }));
    await screen.findByText("No problems logged.");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
