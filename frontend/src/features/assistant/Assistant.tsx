// The Assistant screen: its heading, the model cards shown until a local model is ready, then the tabs
// Assistant, Coach, Source Material and Prompts.
import * as Tabs from "@radix-ui/react-tabs";
import { BookOpen, Bot, LoaderCircle, MessageCircle, Sparkles, Zap } from "lucide-react";
import { useCallback, useState } from "react";
import { useLocation, useSearch } from "wouter";
import { useShowTab } from "../../frame/hash-location";
import { type TabEntry, TabBar } from "../../ui/TabBar";
import { useActiveAiModel } from "../ai-model/hooks";
import { SourceMaterial } from "../knowledge/SourceMaterial";
import { AssistantTab } from "./AssistantTab";
import { CoachTab } from "./CoachTab";
import type { AssistantTab as TabId } from "./model";
import { PromptsTab } from "./PromptsTab";
import { useAssistant } from "./useAssistant";
import "./assistant.css";

const TABS: (TabEntry & { id: TabId })[] = [
  { id: "assistant", label: "Assistant", icon: Sparkles },
  { id: "coaching", label: "Coach", icon: MessageCircle },
  { id: "source", label: "Source Material", icon: BookOpen },
  { id: "prompts", label: "Prompts", icon: Zap },
];

function ModelCard({ loading }: { loading: boolean }) {
  const [, navigate] = useLocation();
  if (loading)
    return (
      <div className="card model-card" data-testid="model-card">
        <LoaderCircle size={20} className="spin" aria-hidden="true" />
        <h2>Loading your AI model…</h2>
        <p className="muted">
          Getting your local model ready - this takes a few seconds after opening the app.
        </p>
      </div>
    );
  return (
    <div className="card model-card" data-testid="model-card">
      <Bot size={22} aria-hidden="true" />
      <h2>Set up your AI model</h2>
      <p className="muted">Choose and download a local AI model to power Vantora.</p>
      <button type="button" className="btn btn-primary" onClick={() => navigate("/settings?tab=assistant")}>
        Open Settings
      </button>
    </div>
  );
}

function ReadyScreen({ routePool }: { routePool: string | null }) {
  const search = useSearch();
  const [tab, setTab] = useState<TabId>(() => {
    const addressed = new URLSearchParams(search).get("tab");
    return TABS.find((t) => t.id === addressed)?.id ?? "assistant";
  });
  const show = useShowTab<TabId>("/assistant", setTab);
  const showAssistant = useCallback(() => show("assistant"), [show]);
  const chat = useAssistant(routePool, showAssistant);
  const showPrompts = useCallback(() => show("prompts"), [show]);
  const showSource = useCallback(() => show("source"), [show]);
  return (
    <Tabs.Root
      value={tab}
      onValueChange={(v) => show(v as TabId)}
      activationMode="manual"
      className="assistant-tabs"
    >
      <TabBar label="Assistant" tabs={TABS} />
      <Tabs.Content value="assistant" className="tab-panel">
        <AssistantTab chat={chat} modelReady onEditPrompts={showPrompts} onAddSource={showSource} />
      </Tabs.Content>
      <Tabs.Content value="coaching" className="tab-panel" forceMount hidden={tab !== "coaching"}>
        <CoachTab onEditPrompts={showPrompts} />
      </Tabs.Content>
      <Tabs.Content value="source" className="tab-panel">
        <SourceMaterial />
      </Tabs.Content>
      <Tabs.Content value="prompts" className="tab-panel">
        <PromptsTab />
      </Tabs.Content>
    </Tabs.Root>
  );
}

export function Assistant() {
  const model = useActiveAiModel();
  const pool = new URLSearchParams(useSearch()).get("pool");
  const ready = model.isSuccess && model.data !== null;
  return (
    <div className="screen assistant-screen">
      <header className="screen-head">
        <h1>Vantora</h1>
        <p>
          Ask about your sales data, generate reports, and draft outreach - all in one conversation, running
          100% on your machine.
        </p>
      </header>
      {ready ? (
        <ReadyScreen routePool={pool} />
      ) : (
        <>
          <ModelCard loading={model.isPending} />
          {/* Source material needs no chat model: it can be gathered while none is chosen yet. */}
          {model.isPending ? null : (
            <section className="card no-model-sources" aria-label="Source Material">
              <h2>
                <BookOpen size={18} aria-hidden="true" /> Source Material
              </h2>
              <SourceMaterial />
            </section>
          )}
        </>
      )}
    </div>
  );
}
