// The Manage screen: its header and tab groups. Until the audits arrive it holds the one group
// "Enrichment" with its tab "Enrich"; a tab asked for from elsewhere (the sidebar's enrichment entry)
// is opened and the request cleared.
import * as Tabs from "@radix-ui/react-tabs";
import { Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { manageStore } from "../../stores/prefs";
import { Enrich } from "../enrich/Enrich";
import "./manage.css";

const GROUPS = [{ label: "Enrichment", tabs: [{ id: "enrich", label: "Enrich", icon: Sparkles }] }] as const;
const TAB_IDS: readonly string[] = GROUPS.flatMap((g) => g.tabs.map((t) => t.id));

export function Manage() {
  const requested = manageStore((s) => s.requestedTab);
  const [tab, setTab] = useState<string>(requested && TAB_IDS.includes(requested) ? requested : "enrich");
  useEffect(() => {
    if (!requested) return;
    if (TAB_IDS.includes(requested)) setTab(requested);
    manageStore.getState().clearRequestedTab();
  }, [requested]);
  return (
    <div className="screen screen-wide">
      <header className="screen-head">
        <h1>Manage</h1>
      </header>
      <Tabs.Root value={tab} onValueChange={setTab} activationMode="manual">
        <Tabs.List className="tab-bar manage-tabs" aria-label="Manage">
          {GROUPS.map((group) => (
            <div key={group.label} className="manage-tab-group" role="presentation">
              <span className="manage-group-label muted small">{group.label}</span>
              {group.tabs.map(({ id, label, icon: Icon }) => (
                <Tabs.Trigger key={id} value={id} className="tab">
                  <Icon size={16} aria-hidden="true" />
                  <span>{label}</span>
                </Tabs.Trigger>
              ))}
            </div>
          ))}
        </Tabs.List>
        <Tabs.Content value="enrich" className="tab-panel">
          <Enrich />
        </Tabs.Content>
      </Tabs.Root>
    </div>
  );
}
