// A value that may be very long: the first characters with a button to see it whole in a scrolling box, so
// one huge cell never stretches a table or the page.
import { useState } from "react";
import "./ui.css";

export const LONG_TEXT_CHARS = 300;

/** `limit`: how many characters (code points) show before the text is cut. */
export function LongText({ text, limit = LONG_TEXT_CHARS }: { text: string; limit?: number }) {
  const [whole, setWhole] = useState(false);
  if (text.length <= limit) return <>{text}</>;
  const points = Array.from(text);
  if (points.length <= limit) return <>{text}</>;
  return (
    <span className="long-text">
      {whole ? <span className="long-text-whole">{text}</span> : `${points.slice(0, limit).join("")}…`}
      <button
        type="button"
        className="long-text-toggle"
        aria-expanded={whole}
        onClick={() => setWhole(!whole)}
      >
        {whole ? "Show less" : `Show all ${points.length.toLocaleString()} characters`}
      </button>
    </span>
  );
}
