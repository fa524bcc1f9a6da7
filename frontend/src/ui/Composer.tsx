// The pieces of a chat composer: the message box that sends on Enter (Shift+Enter breaks the line) and
// the send button that spins while the answer is on its way.
import { LoaderCircle, Send } from "lucide-react";

export function MessageBox({
  label,
  placeholder,
  value,
  onChange,
  onSend,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  onSend: () => void;
}) {
  return (
    <textarea
      className="input composer-input"
      aria-label={label}
      rows={2}
      placeholder={placeholder}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          onSend();
        }
      }}
    />
  );
}

export function SendButton({
  label = "Send",
  className = "btn btn-primary composer-send",
  busy,
  disabled,
  onSend,
}: {
  label?: string;
  className?: string;
  /** An answer is on its way: the button spins. */
  busy: boolean;
  disabled: boolean;
  onSend: () => void;
}) {
  return (
    <button type="button" className={className} aria-label={label} disabled={disabled} onClick={onSend}>
      {busy ? (
        <LoaderCircle size={15} className="spin" aria-hidden="true" />
      ) : (
        <Send size={15} aria-hidden="true" />
      )}
    </button>
  );
}
