import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";
import { parseInline, parseMarkdown } from "./markdown";
import { relativeTime } from "./relative-time";

const html = (text: string) => render(<Markdown text={text} />).container.innerHTML;

describe("the light Markdown view", () => {
  // input, the HTML it renders (inside the view's wrapper)
  // clang-format off
  const cases: [string, string][] = [
    ["Hello\r\nworld", "<p>Hello<br>world</p>"],
    ["One\n\nTwo", "<p>One</p><p>Two</p>"],
    ["# Big\n###### Small", '<h3 class="md-h md-h1">Big</h3><h6 class="md-h md-h6">Small</h6>'],
    ["#NoBlank", "<p>#NoBlank</p>"],
    ["- a\n* b\n+ c", "<ul><li>a</li><li>b</li><li>c</li></ul>"],
    ["1. one\n2. two", "<ol><li>one</li><li>two</li></ol>"],
    ["> quoted\n> more", "<blockquote>quoted<br>more</blockquote>"],
    ["```\n**raw** <b>\n```", '<pre class="md-code"><code>**raw** &lt;b&gt;</code></pre>'],
    ["**bold** and *it* and `code`", "<p><strong>bold</strong> and <em>it</em> and <code>code</code></p>"],
    ["**unclosed", "<p>**unclosed</p>"],
    ["[site](https://example.com/a)", '<p><a href="https://example.com/a">site</a></p>'],
    ["[site](HTTP://EXAMPLE.COM)", '<p><a href="HTTP://EXAMPLE.COM">site</a></p>'],
    ["[bad](javascript:alert(1))", "<p>bad</p>"],
    ["[mail](mailto:a@b.c)", "<p>mail</p>"],
    ['<img src=x onerror="alert(1)">', '<p>&lt;img src=x onerror="alert(1)"&gt;</p>'],
    ["<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
  ];
  // clang-format on
  it.each(cases)("%j", (input, expected) => {
    expect(html(input)).toBe(`<div class="md">${expected}</div>`);
  });

  it("keeps a javascript: link's label as text, never an element", () => {
    const nodes = parseInline("see [x](javascript:void(0)) now");
    expect(nodes.every((n) => n.type === "text")).toBe(true);
    expect(parseMarkdown("text\n```\nopen fence")).toEqual([
      { type: "paragraph", lines: [[{ type: "text", text: "text" }]] },
      { type: "code", text: "open fence" },
    ]);
  });
});

describe("relative time", () => {
  const now = 1_000_000 * 1000;
  it.each([
    [now / 1000 + 50, "just now"],
    [now / 1000 - 59, "just now"],
    [now / 1000 - 60, "1m ago"],
    [now / 1000 - 3599, "59m ago"],
    [now / 1000 - 3600, "1h ago"],
    [now / 1000 - 86_399, "23h ago"],
    [now / 1000 - 3 * 86_400 - 5, "3d ago"],
  ])("%d", (at, text) => {
    expect(relativeTime(at, now)).toBe(text);
  });
});
