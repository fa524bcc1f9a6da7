// The light Markdown view: the parsed subset as React elements, text always as text; links open in the
// system browser.
import { Fragment, type ReactNode, useMemo } from "react";
import { openUrl } from "../bridge/shell";
import { errorText } from "../lib/errors";
import { showErrorNotification } from "../lib/notify";
import { type Block, type Inline, parseMarkdown } from "./markdown";

function inlines(nodes: Inline[]): ReactNode {
  return nodes.map((node, i) => {
    switch (node.type) {
      case "text":
        return <Fragment key={i}>{node.text}</Fragment>;
      case "bold":
        return <strong key={i}>{inlines(node.children)}</strong>;
      case "italic":
        return <em key={i}>{inlines(node.children)}</em>;
      case "code":
        return <code key={i}>{node.text}</code>;
      case "link":
        return (
          <a
            key={i}
            href={node.href}
            onClick={(e) => {
              e.preventDefault();
              openUrl(node.href).catch((err) => showErrorNotification(errorText(err)));
            }}
          >
            {inlines(node.children)}
          </a>
        );
      default:
        return null;
    }
  });
}

function lines(rows: Inline[][]): ReactNode {
  return rows.map((row, i) => (
    <Fragment key={i}>
      {i > 0 && <br />}
      {inlines(row)}
    </Fragment>
  ));
}

function block(b: Block, i: number): ReactNode {
  switch (b.type) {
    case "code":
      return (
        <pre key={i} className="md-code">
          <code>{b.text}</code>
        </pre>
      );
    case "heading": {
      const Tag = `h${Math.min(b.level + 2, 6)}` as "h3";
      return (
        <Tag key={i} className={`md-h md-h${b.level}`}>
          {inlines(b.children)}
        </Tag>
      );
    }
    case "quote":
      return <blockquote key={i}>{lines(b.lines)}</blockquote>;
    case "bullets":
      return (
        <ul key={i}>
          {b.items.map((item, j) => (
            <li key={j}>{inlines(item)}</li>
          ))}
        </ul>
      );
    case "numbers":
      return (
        <ol key={i}>
          {b.items.map((item, j) => (
            <li key={j}>{inlines(item)}</li>
          ))}
        </ol>
      );
    case "paragraph":
      return <p key={i}>{lines(b.lines)}</p>;
  }
}

export function Markdown({ text }: { text: string }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return <div className="md">{blocks.map(block)}</div>;
}
