// A control with its caption beside it, as the order-by and limit controls show it.
import type { ReactNode } from "react";

export function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="inline-field">
      <span className="muted">{label}</span>
      {children}
    </label>
  );
}
