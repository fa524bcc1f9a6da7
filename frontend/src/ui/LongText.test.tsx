import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LONG_TEXT_CHARS, LongText } from "./LongText";

afterEach(cleanup);

describe("a long value", () => {
  it("shows a short value as it is", () => {
    const { container } = render(<LongText text={"a".repeat(LONG_TEXT_CHARS)} />);
    expect(container.textContent).toBe("a".repeat(LONG_TEXT_CHARS));
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("cuts a long value, shows it whole on request and cuts it again", () => {
    const text = `${"é".repeat(LONG_TEXT_CHARS)}${"x".repeat(200_000)}`;
    const { container } = render(<LongText text={text} />);
    const more = screen.getByRole("button", { name: "Show all 200,300 characters" });
    expect(container.textContent).toBe(`${"é".repeat(LONG_TEXT_CHARS)}…${more.textContent}`);
    fireEvent.click(more);
    expect(container.querySelector(".long-text-whole")?.textContent).toBe(text);
    fireEvent.click(screen.getByRole("button", { name: "Show less" }));
    expect(container.querySelector(".long-text-whole")).toBeNull();
  });
});
