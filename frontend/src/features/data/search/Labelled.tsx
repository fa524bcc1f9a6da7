// A control with its caption beside it, as the order-by and limit controls show it.
import type { ReactNode } from "react";

export function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    // biome-ignore lint/a11y/noLabelWithoutControl: the control is the child the caller passes in.
    <label className="inline-field">
      <span className="muted">{label}</span>
      {children}
    </label>
  );
}
