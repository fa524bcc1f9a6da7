// The light Markdown subset as a tree of plain values: blocks (code, headings, quotes, lists, paragraphs)
// holding inline runs (bold, italic, code, links). Never HTML: the view turns the tree into elements.
export type Inline =
  | { type: "text"; text: string }
  | { type: "bold"; children: Inline[] }
  | { type: "italic"; children: Inline[] }
  | { type: "code"; text: string }
  | { type: "link"; href: string; children: Inline[] };

export type Block =
  | { type: "code"; text: string }
  | { type: "heading"; level: number; children: Inline[] }
  | { type: "quote"; lines: Inline[][] }
  | { type: "bullets"; items: Inline[][] }
  | { type: "numbers"; items: Inline[][] }
  | { type: "paragraph"; lines: Inline[][] };

const FENCE = /^```/;
const HEADING = /^(#{1,6}) (.+)$/;
const QUOTE = /^>/;
const BULLET = /^[-*+] /;
const NUMBER = /^\d+\. /;

/** Only web addresses become links; anything else keeps its label alone. */
export function isWebAddress(href: string): boolean {
  return /^https?:\/\//i.test(href);
}

function kindOf(line: string): "quote" | "bullets" | "numbers" | "paragraph" {
  if (QUOTE.test(line)) return "quote";
  if (BULLET.test(line)) return "bullets";
  if (NUMBER.test(line)) return "numbers";
  return "paragraph";
}

function strip(kind: "quote" | "bullets" | "numbers" | "paragraph", line: string): string {
  switch (kind) {
    case "quote":
      return line.replace(/^>\s?/, "");
    case "bullets":
      return line.replace(BULLET, "");
    case "numbers":
      return line.replace(NUMBER, "");
    default:
      return line;
  }
}

export function parseMarkdown(source: string): Block[] {
  const lines = source.replace(/\r\n/g, "\n").split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    if (line.trim() === "") {
      i++;
      continue;
    }
    if (FENCE.test(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i]!)) body.push(lines[i++]!);
      i++; // the closing fence (or the end)
      blocks.push({ type: "code", text: body.join("\n") });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ type: "heading", level: heading[1]!.length, children: parseInline(heading[2]!) });
      i++;
      continue;
    }
    const kind = kindOf(line);
    const run: Inline[][] = [];
    while (i < lines.length) {
      const next = lines[i]!;
      if (next.trim() === "" || FENCE.test(next) || HEADING.test(next) || kindOf(next) !== kind) break;
      run.push(parseInline(strip(kind, next)));
      i++;
    }
    if (kind === "quote" || kind === "paragraph") blocks.push({ type: kind, lines: run });
    else blocks.push({ type: kind, items: run });
  }
  return blocks;
}

function pushText(out: Inline[], text: string) {
  if (!text) return;
  const last = out[out.length - 1];
  if (last?.type === "text") last.text += text;
  else out.push({ type: "text", text });
}

/** Bold, inline code, italic and links, read left to right; an unclosed mark stays as text. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    if (rest.startsWith("**")) {
      const end = text.indexOf("**", i + 2);
      if (end > i + 2) {
        out.push({ type: "bold", children: parseInline(text.slice(i + 2, end)) });
        i = end + 2;
        continue;
      }
    } else if (rest.startsWith("`")) {
      const end = text.indexOf("`", i + 1);
      if (end > i + 1) {
        out.push({ type: "code", text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    } else if (rest.startsWith("*")) {
      const end = text.indexOf("*", i + 1);
      if (end > i + 1) {
        out.push({ type: "italic", children: parseInline(text.slice(i + 1, end)) });
        i = end + 1;
        continue;
      }
    } else if (rest.startsWith("[")) {
      // The address may hold one level of parentheses, as many real addresses do.
      const link = /^\[([^\]]+)\]\(((?:[^()\s]|\([^()\s]*\))+)\)/.exec(rest);
      if (link) {
        const children = parseInline(link[1]!);
        if (isWebAddress(link[2]!)) out.push({ type: "link", href: link[2]!, children });
        else
          for (const child of children) child.type === "text" ? pushText(out, child.text) : out.push(child);
        i += link[0].length;
        continue;
      }
    }
    pushText(out, text[i]!);
    i++;
  }
  return out;
}
