// The Assistant screen's frame: its tab bar, which holds only the Source Material tab for now.
import * as Tabs from "@radix-ui/react-tabs";
import { BookOpen } from "lucide-react";
import { useState } from "react";
import { SourceMaterial } from "../knowledge/SourceMaterial";

type AssistantTab = "source";

export function Assistant() {
  const [tab, setTab] = useState<AssistantTab>("source");
  return (
    <div className="screen">
      <header className="screen-head">
        <h1>Vantora</h1>
      </header>
      <Tabs.Root value={tab} onValueChange={(v) => setTab(v as AssistantTab)} activationMode="manual">
        <Tabs.List className="tab-bar" aria-label="Assistant">
          <Tabs.Trigger value="source" className="tab">
            <BookOpen size={16} aria-hidden="true" />
            <span>Source Material</span>
          </Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="source" className="tab-panel">
          <SourceMaterial />
        </Tabs.Content>
      </Tabs.Root>
    </div>
  );
}
