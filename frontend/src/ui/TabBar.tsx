// The row of tabs at the top of a screen, each an icon and its name; the screen's Tabs.Root holds which
// one is chosen.
import * as Tabs from "@radix-ui/react-tabs";
import type { LucideIcon } from "lucide-react";

export interface TabEntry {
  id: string;
  label: string;
  icon: LucideIcon;
}

export function TabBar({ label, tabs }: { label: string; tabs: readonly TabEntry[] }) {
  return (
    <Tabs.List className="tab-bar" aria-label={label}>
      {tabs.map(({ id, label: name, icon: Icon }) => (
        <Tabs.Trigger key={id} value={id} className="tab">
          <Icon size={16} aria-hidden="true" />
          <span>{name}</span>
        </Tabs.Trigger>
      ))}
    </Tabs.List>
  );
}
