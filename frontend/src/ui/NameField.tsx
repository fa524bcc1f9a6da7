import { useRef, useState } from "react";

/** A field that edits a name in place: Enter or leaving the field ends with the text, Escape with null. */
export function NameField({
  name,
  label,
  className,
  onDone,
}: {
  name: string;
  label: string;
  className: string;
  onDone: (edited: string | null) => void;
}) {
  const [text, setText] = useState(name);
  // Escape ends the edit before the field loses focus; the blur that follows must not commit it.
  const finished = useRef(false);
  const finish = (edited: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(edited);
  };
  return (
    <input
      className={className}
      aria-label={label}
      autoFocus
      value={text}
      onChange={(ev) => setText(ev.target.value)}
      onBlur={() => finish(text)}
      onKeyDown={(ev) => {
        if (ev.key === "Enter") ev.currentTarget.blur();
        else if (ev.key === "Escape") {
          ev.preventDefault();
          ev.stopPropagation();
          finish(null);
        }
      }}
    />
  );
}
