// The Manage screen: its header, the tab groups down the left and the chosen tab's content (only that
// one exists). It opens on Org Health every time; a tab asked for from elsewhere (the sidebar's
// enrichment entry) is opened and the request cleared.
import * as Tabs from "@radix-ui/react-tabs";
import {
  CircleUserRound,
  Clock,
  Copy,
  GitBranch,
  HeartPulse,
  ListChecks,
  MailWarning,
  MessageSquare,
  Sparkles,
  TableProperties,
  UserCog,
  Users,
  type LucideIcon,
} from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { useSearch } from "wouter";
import { useShowTab } from "../../frame/hash-location";
import { manageStore } from "../../stores/prefs";
import { Enrich } from "../enrich/Enrich";
import { AskTab } from "./AskTab";
import { DataQualityTab, ReferentialGapsTab } from "./ChecksTab";
import { DuplicatesTab } from "./DuplicatesTab";
import { FieldsTab } from "./FieldsTab";
import { HealthTab } from "./HealthTab";
import { InactiveTab } from "./InactiveTab";
import { OwnershipTab } from "./OwnershipTab";
import { PicklistsTab } from "./PicklistsTab";
import { StaleTab } from "./StaleTab";
import { openingTab, TAB_GROUPS, TAB_IDS } from "./tabs";
import { TeamTab } from "./TeamTab";
import "./manage.css";

const ICONS: Record<string, LucideIcon> = {
  health: HeartPulse,
  team: Users,
  fields: TableProperties,
  duplicates: Copy,
  picklists: ListChecks,
  quality: MailWarning,
  gaps: GitBranch,
  ownership: UserCog,
  inactive: CircleUserRound,
  stale: Clock,
  enrich: Sparkles,
  ask: MessageSquare,
};

const CONTENT: Record<string, () => ReactNode> = {
  health: () => <HealthTab />,
  team: () => <TeamTab />,
  fields: () => <FieldsTab />,
  duplicates: () => <DuplicatesTab />,
  picklists: () => <PicklistsTab />,
  quality: () => <DataQualityTab />,
  gaps: () => <ReferentialGapsTab />,
  inactive: () => <InactiveTab />,
  ownership: () => <OwnershipTab />,
  stale: () => <StaleTab />,
  enrich: () => <Enrich />,
  ask: () => <AskTab />,
};

export function Manage() {
  const requested = manageStore((s) => s.requestedTab);
  const search = useSearch();
  const addressed = new URLSearchParams(search).get("tab");
  const [tab, setTab] = useState<string>(() => {
    if (requested && TAB_IDS.includes(requested)) return requested;
    return addressed && TAB_IDS.includes(addressed) ? addressed : openingTab();
  });
  const show = useShowTab("/manage", setTab);
  useEffect(() => {
    if (!requested) return;
    if (TAB_IDS.includes(requested)) show(requested);
    manageStore.getState().clearRequestedTab();
  }, [requested, show]);
  // A tab once opened stays, hidden while another is shown: coming back finds the object chosen and the
  // result shown there. A tab never opened runs nothing.
  const [opened, setOpened] = useState<ReadonlySet<string>>(() => new Set([tab]));
  if (!opened.has(tab)) setOpened(new Set([...opened, tab]));
  return (
    <div className="screen screen-wide">
      <header className="screen-head">
        <h1>Manage</h1>
        <p className="muted">Understand your team and keep your Salesforce data healthy</p>
      </header>
      <Tabs.Root
        value={tab}
        onValueChange={show}
        orientation="vertical"
        activationMode="manual"
        className="manage-layout"
      >
        <Tabs.List className="manage-tabs" aria-label="Manage">
          {TAB_GROUPS.map((group) => (
            <div key={group.label} className="manage-tab-group" role="presentation">
              <span className="manage-group-label muted small">{group.label}</span>
              {group.tabs.map(({ id, label }) => {
                const Icon = ICONS[id] ?? Sparkles;
                return (
                  <Tabs.Trigger key={id} value={id} className="manage-tab">
                    <Icon size={16} aria-hidden="true" />
                    <span>{label}</span>
                  </Tabs.Trigger>
                );
              })}
            </div>
          ))}
        </Tabs.List>
        {TAB_IDS.filter((id) => opened.has(id)).map((id) => (
          <Tabs.Content key={id} value={id} className="manage-panel" forceMount hidden={id !== tab}>
            {CONTENT[id]?.()}
          </Tabs.Content>
        ))}
      </Tabs.Root>
    </div>
  );
}
