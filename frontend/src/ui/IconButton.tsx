// A button that shows only an icon: its name is read out from the label, and the same name, or a shorter
// one, shows as the tooltip.
import type { LucideIcon } from "lucide-react";

export function IconButton({
  icon: Icon,
  label,
  title = label,
  size = 14,
  className = "icon-btn",
  disabled,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  title?: string;
  size?: number;
  className?: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      title={title}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon size={size} aria-hidden="true" />
    </button>
  );
}
