import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Preferences } from "./Preferences";

afterEach(cleanup);

describe("the Preferences tab", () => {
  it("never calls a section off by default while one of its switches starts on", () => {
    render(<Preferences />);
    const section = screen.getByRole("region", { name: "Advanced" });
    const switches = Array.from(section.querySelectorAll<HTMLInputElement>("input[type=checkbox]"));
    const intro = section.querySelector("p")?.textContent ?? "";
    expect(switches.some((s) => s.checked)).toBe(true);
    expect(intro).not.toMatch(/off by default/i);
    expect(screen.getByLabelText(/Send voice dictation automatically/)).toHaveProperty("checked", true);
  });
});
