// The Settings page: one tab each for orgs, saved queries, the assistant, dashboards, preferences and
// About, chosen by the address.
import * as Tabs from "@radix-ui/react-tabs";
import { Building2, Info, LayoutGrid, SlidersHorizontal, Sparkles, Star } from "lucide-react";
import { useEffect, useState } from "react";
import { useSearch } from "wouter";
import { OrgsTab } from "../features/connections/OrgsTab";
import { SavedQueriesTab } from "../features/data/SavedQueriesTab";
import { AiModelTab } from "../features/ai-model/AiModelTab";
import { DashboardEditor } from "../features/dashboard/DashboardEditor";
import { type TabEntry, TabBar } from "../ui/TabBar";
import { About } from "./About";
import { Preferences } from "./Preferences";

export const SETTINGS_TABS: TabEntry[] = [
  { id: "orgs", label: "Salesforce Orgs", icon: Building2 },
  { id: "queries", label: "Saved Queries", icon: Star },
  { id: "assistant", label: "Vantora", icon: Sparkles },
  { id: "dashboards", label: "Dashboards", icon: LayoutGrid },
  { id: "preferences", label: "Preferences", icon: SlidersHorizontal },
  { id: "about", label: "About", icon: Info },
];

export function initialSettingsTab(search: string): string {
  const tab = new URLSearchParams(search).get("tab");
  return SETTINGS_TABS.some((t) => t.id === tab) ? (tab as string) : "orgs";
}

function TabContent({ id, label }: { id: string; label: string }) {
  if (id === "preferences") return <Preferences />;
  if (id === "about") return <About />;
  if (id === "queries") return <SavedQueriesTab />;
  if (id === "orgs") return <OrgsTab />;
  if (id === "assistant") return <AiModelTab />;
  if (id === "dashboards") return <DashboardEditor />;
  // The other tabs arrive with their own subsystems.
  return <h2 className="tab-heading">{label}</h2>;
}

export function Settings() {
  const search = useSearch();
  const [tab, setTab] = useState(() => initialSettingsTab(search));
  useEffect(() => setTab(initialSettingsTab(search)), [search]);
  return (
    <div className="screen">
      <header className="screen-head">
        <h1>Settings</h1>
        <p className="muted">Manage your connected Salesforce orgs and app preferences.</p>
      </header>
      <Tabs.Root value={tab} onValueChange={setTab} activationMode="manual">
        <TabBar label="Settings" tabs={SETTINGS_TABS} />
        {SETTINGS_TABS.map(({ id, label }) => (
          <Tabs.Content key={id} value={id} className="tab-panel">
            <TabContent id={id} label={label} />
          </Tabs.Content>
        ))}
      </Tabs.Root>
    </div>
  );
}
