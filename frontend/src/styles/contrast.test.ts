// The amber "MODIFIED" badge and "Modified" chip keep WCAG AA contrast (4.5:1) in both themes, measured from
// the colour tokens the style sheets set.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const here = dirname(fileURLToPath(import.meta.url));
const css = readFileSync(join(here, "tokens.css"), "utf8");

function tokens(selector: string): Record<string, string> {
  const block = css.slice(css.indexOf(`${selector} {`));
  const body = block.slice(0, block.indexOf("}"));
  return Object.fromEntries([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

type Rgb = [number, number, number];

function hsl(triple: string): Rgb {
  const [h, s, l] = triple.split(/\s+/).map((v) => parseFloat(v)) as [number, number, number];
  const a = (s / 100) * Math.min(l / 100, 1 - l / 100);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return l / 100 - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

const luminance = (c: Rgb) => {
  const [r, g, b] = c.map((x) => (x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4)) as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a: Rgb, b: Rgb) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
};
const over = (fg: Rgb, bg: Rgb, alpha: number): Rgb =>
  fg.map((f, i) => alpha * f + (1 - alpha) * bg[i]!) as Rgb;

describe("amber on amber", () => {
  const light = tokens(":root");
  const dark = { ...light, ...tokens(":root.dark") };
  it.each([
    ["light", light],
    ["dark", dark],
  ])("reads at 4.5:1 or better on the badge and chip tints in the %s theme", (_name, t) => {
    const card = hsl(t.card!);
    const warning = hsl(t.warning!);
    const text = hsl(t["warning-foreground"]!);
    // The badge's tint is 14 %, the chip's 12 %, both over a card.
    for (const alpha of [0.14, 0.12])
      expect(contrast(text, over(warning, card, alpha))).toBeGreaterThanOrEqual(4.5);
  });
});
