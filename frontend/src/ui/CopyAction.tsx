// A copy action: copies its text, says "Copied" for 1.5 seconds, and reports a clipboard that refuses.
import { Check, Copy } from "lucide-react";
import { useEffect, useState } from "react";
import { showErrorNotification } from "../lib/notify";

export const COPIED_MS = 1_500;

export function CopyAction({ text, label = "Copy" }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    const clipboard = navigator.clipboard;
    if (!clipboard) return showErrorNotification("Couldn't copy to the clipboard");
    clipboard.writeText(text).then(
      () => setCopied(true),
      () => showErrorNotification("Couldn't copy to the clipboard"),
    );
  };
  return (
    <button type="button" className="copy-action" title="Copy to clipboard" onClick={copy}>
      {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
      {copied ? "Copied" : label}
    </button>
  );
}
