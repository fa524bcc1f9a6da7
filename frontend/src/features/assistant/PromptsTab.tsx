// The Prompts tab: the Assistant's and the Coach's quick prompts, each list with add, edit, delete and
// reset over the prompt store.
import { Pencil, Plus, RotateCcw, Trash2 } from "lucide-react";
import { useState } from "react";
import type { PromptKind, QuickPrompt } from "../../stores/defaults";
import { promptsStore } from "../../stores/prefs";
import { IconButton } from "../../ui/IconButton";
import { canSavePrompt, LANE_TEXTS, LANES, type Lane, readLane } from "./model";

const SECTIONS: { kind: PromptKind; title: string; description: string }[] = [
  {
    kind: "assistant",
    title: "Assistant prompts",
    description:
      "Quick buttons on the Assistant. Clicking one runs it straight away - set how each should be answered with the lane.",
  },
  {
    kind: "coach",
    title: "Coach prompts",
    description:
      "Quick buttons on the Coach. These are coaching questions - no data or lane, just a conversation starter.",
  },
];

function PromptForm({
  kind,
  start,
  onSave,
  onCancel,
}: {
  kind: PromptKind;
  start: { label: string; text: string; lane: Lane };
  onSave: (p: Omit<QuickPrompt, "id">) => void;
  onCancel: () => void;
}) {
  const [label, setLabel] = useState(start.label);
  const [text, setText] = useState(start.text);
  const [lane, setLane] = useState<Lane>(start.lane);
  const ok = canSavePrompt(label, text);
  const save = () => {
    if (!ok) return;
    onSave(
      kind === "assistant"
        ? { label: label.trim(), text: text.trim(), lane }
        : { label: label.trim(), text: text.trim() },
    );
  };
  return (
    <div className="prompt-form" data-testid="prompt-form">
      <div className="prompt-form-row">
        <input
          className="input"
          aria-label="Label"
          placeholder="Button label (e.g. My top UK deals)"
          value={label}
          onChange={(e) => setLabel(e.target.value)}
        />
        {kind === "assistant" && (
          <select
            className="input prompt-lane"
            aria-label="Lane"
            title={LANE_TEXTS[lane].hint}
            value={lane}
            onChange={(e) => setLane(readLane(e.target.value))}
          >
            {LANES.map((l) => (
              <option key={l} value={l}>
                {LANE_TEXTS[l].label}
              </option>
            ))}
          </select>
        )}
      </div>
      <textarea
        className="input"
        aria-label="Text"
        rows={3}
        placeholder="The full question or instruction to send…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            save();
          }
        }}
      />
      <div className="prompt-form-foot">
        <span className="muted">
          {kind === "assistant" ? LANE_TEXTS[lane].hint : "Sent to the Coach as-is."}
        </span>
        <button type="button" className="btn btn-small" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-small btn-primary" disabled={!ok} onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}

function PromptSection({ kind, title, description }: (typeof SECTIONS)[number]) {
  const list = promptsStore((s) => s.prompts[kind]);
  const { addPrompt, updatePrompt, removePrompt, resetToDefaults } = promptsStore.getState();
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  return (
    <section className="prompt-section" data-testid={`prompts-${kind}`} aria-label={title}>
      <div className="prompt-section-head">
        <div>
          <h2>{title}</h2>
          <p className="muted">{description}</p>
        </div>
        <button
          type="button"
          className="btn btn-small"
          title="Restore the built-in prompts"
          onClick={() => resetToDefaults(kind)}
        >
          <RotateCcw size={13} aria-hidden="true" />
          Reset
        </button>
        <button type="button" className="btn btn-small" disabled={adding} onClick={() => setAdding(true)}>
          <Plus size={13} aria-hidden="true" />
          Add prompt
        </button>
      </div>
      {list.length === 0 && !adding && (
        <p className="prompt-empty">No prompts yet. Add one, or Reset to bring back the built-in set.</p>
      )}
      <ul className="prompt-list">
        {list.map((p) =>
          editing === p.id ? (
            <li key={p.id}>
              <PromptForm
                kind={kind}
                start={{ label: p.label, text: p.text, lane: readLane(p.lane) }}
                onCancel={() => setEditing(null)}
                onSave={(changes) => {
                  updatePrompt(kind, p.id, changes);
                  setEditing(null);
                }}
              />
            </li>
          ) : (
            <li key={p.id} className="prompt-row" data-testid="prompt-row">
              <div className="prompt-row-main">
                <span className="prompt-label">{p.label || "(untitled)"}</span>
                {kind === "assistant" && p.lane && (
                  <span className="lane-badge">{LANE_TEXTS[readLane(p.lane)].label}</span>
                )}
                <p className="prompt-text">{p.text}</p>
              </div>
              <span className="prompt-row-actions">
                <IconButton
                  icon={Pencil}
                  size={13}
                  className="btn-icon-plain"
                  label={`Edit ${p.label}`}
                  title="Edit"
                  onClick={() => setEditing(p.id)}
                />
                <IconButton
                  icon={Trash2}
                  size={13}
                  className="btn-icon-plain"
                  label={`Delete ${p.label}`}
                  title="Delete"
                  onClick={() => removePrompt(kind, p.id)}
                />
              </span>
            </li>
          ),
        )}
      </ul>
      {adding && (
        <PromptForm
          kind={kind}
          start={{ label: "", text: "", lane: "auto" }}
          onCancel={() => setAdding(false)}
          onSave={(p) => {
            addPrompt(kind, p);
            setAdding(false);
          }}
        />
      )}
    </section>
  );
}

export function PromptsTab() {
  return (
    <div className="prompts-tab">
      {SECTIONS.map((s) => (
        <PromptSection key={s.kind} {...s} />
      ))}
    </div>
  );
}
