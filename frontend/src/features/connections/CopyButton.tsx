// A button that copies a text to the clipboard and shows for a moment that it did.
import { Check, Copy } from "lucide-react";
import { useEffect, useState } from "react";

/** Copies `text`; shows that it did for `ms` milliseconds. */
export function CopyButton({
  text,
  label,
  ms,
  iconOnly,
}: {
  text: string;
  label?: string;
  ms: number;
  iconOnly?: boolean;
}) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), ms);
    return () => clearTimeout(timer);
  }, [copied, ms]);
  const copy = () => {
    void navigator.clipboard
      ?.writeText(text)
      .then(() => setCopied(true))
      .catch(() => {});
  };
  if (iconOnly) {
    return (
      <button type="button" className="btn btn-icon" aria-label={label} onClick={copy}>
        {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      </button>
    );
  }
  return (
    <button type="button" className="btn btn-small" aria-label={label} onClick={copy}>
      {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      {copied ? "Copied" : "Copy"}
    </button>
  );
}
