// The Assistant tab: saved chats on the left; the conversation with its quick prompts; the input with
// dictation, the lane chooser and the pool picker.
import { useCallback, useEffect, useRef, useState } from "react";
import { promptsStore } from "../../stores/prefs";
import { MessageBox, SendButton } from "../../ui/Composer";
import { MicButton } from "../dictation/MicButton";
import { useDictationHost } from "../dictation/useDictationHost";
import { CHOOSER, laneColour, placeholderFor, readLane, REPORT_TEMPLATES } from "./model";
import { PoolPicker } from "./PoolPicker";
import { ThreadPanel } from "./ThreadPanel";
import { Pending, TurnView } from "./TurnView";
import type { useAssistant } from "./useAssistant";

interface AssistantTabProps {
  chat: ReturnType<typeof useAssistant>;
  modelReady: boolean;
  onEditPrompts: () => void;
  onAddSource: () => void;
}

function QuickPrompts({
  chat,
  onEditPrompts,
}: {
  chat: AssistantTabProps["chat"];
  onEditPrompts: () => void;
}) {
  const prompts = promptsStore((s) => s.prompts.assistant);
  return (
    <div className="quick-prompts">
      <div className="quick-prompts-head">
        <span>Try asking…</span>
        <button type="button" className="link-button" onClick={onEditPrompts}>
          Edit prompts
        </button>
      </div>
      {prompts.length === 0 ? (
        <p className="muted">
          No saved prompts.{" "}
          <button type="button" className="link-button" onClick={onEditPrompts}>
            Add some
          </button>
        </p>
      ) : null}
      <div className="chips">
        {prompts.map((p) => {
          const lane = readLane(p.lane);
          return (
            <button
              key={p.id}
              type="button"
              className={`prompt-chip lane-${laneColour(lane)}`}
              disabled={chat.busy}
              onClick={() => void chat.send({ text: p.text, lane, typed: false })}
            >
              {p.label}
            </button>
          );
        })}
        {chat.selected.length > 0 &&
          REPORT_TEMPLATES.map((t) => (
            <button
              key={t.template}
              type="button"
              className="prompt-chip lane-violet"
              disabled={chat.busy}
              onClick={() =>
                void chat.send({ text: t.label, lane: "report", typed: false, template: t.template })
              }
            >
              {t.label}
            </button>
          ))}
      </div>
    </div>
  );
}

/** Turns drawn at first, and added each time the reader scrolls up to the oldest one drawn. */
export const TURN_WINDOW = 12;

/** The last turns of a conversation, more as the reader scrolls up: a long thread paints its end at once. */
function useTurnWindow(conversationKey: number, total: number) {
  const [shown, setShown] = useState(TURN_WINDOW);
  const sentinel = useRef<HTMLDivElement>(null);
  // biome-ignore lint/correctness/useExhaustiveDependencies: a new conversation starts from its end again
  useEffect(() => setShown(TURN_WINDOW), [conversationKey]);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || total <= shown || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setShown((n) => n + TURN_WINDOW);
      },
      { root: el.parentElement },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [shown, total]);
  return { first: Math.max(0, total - shown), sentinel };
}

export function AssistantTab({ chat, modelReady, onEditPrompts, onAddSource }: AssistantTabProps) {
  const end = useRef<HTMLDivElement>(null);
  const { conv, input, setInput, busy, lane, setLane } = chat;
  const windowed = useTurnWindow(conv.key, conv.turns.length);

  const sendInput = useCallback(() => {
    const text = input.trim();
    if (!text || !modelReady || busy) return;
    setInput("");
    void chat.send({ text, lane, typed: true });
  }, [input, modelReady, busy, setInput, chat, lane]);

  const onTranscript = useDictationHost({ value: input, setValue: setInput, send: sendInput, free: !busy });

  // biome-ignore lint/correctness/useExhaustiveDependencies: scrolls down whenever the turns change
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [conv.turns]);

  return (
    <div className="assistant-layout">
      <ThreadPanel
        kind="assistant"
        openId={conv.threadId}
        onOpen={chat.openThread}
        onNew={chat.newChat}
        onDeleted={chat.onThreadDeleted}
      />
      <section className="conversation-column">
        <div className="conversation" aria-live="polite">
          {conv.turns.length === 0 && !chat.loadingThread && !chat.classifying && (
            <QuickPrompts chat={chat} onEditPrompts={onEditPrompts} />
          )}
          {windowed.first > 0 && <div ref={windowed.sentinel} className="turn-sentinel" />}
          {conv.turns.slice(windowed.first).map((turn) => (
            <TurnView
              key={turn.id}
              turn={turn}
              reportStep={turn.pending && turn.kind === "report" ? chat.reportStep : null}
              onAddSource={onAddSource}
              onStop={chat.stopDraft}
            />
          ))}
          {chat.classifying && <Pending text="Reading your message…" />}
          <div ref={end} />
        </div>
        <div className="composer">
          <div className="composer-row">
            <MessageBox
              label="Message"
              placeholder={placeholderFor(lane)}
              value={input}
              onChange={setInput}
              onSend={sendInput}
            />
            <MicButton onTranscript={onTranscript} disabled={busy} />
            <SendButton
              busy={busy}
              disabled={busy || !modelReady || input.trim() === ""}
              onSend={sendInput}
            />
          </div>
          <div className="composer-tools">
            <div className="lane-chooser" role="radiogroup" aria-label="Lane">
              {CHOOSER.map((c) => (
                <button
                  key={c.lane}
                  type="button"
                  role="radio"
                  aria-checked={lane === c.lane}
                  title={c.hint}
                  className={`lane-option${lane === c.lane ? ` active lane-${c.lane === "auto" ? "neutral" : laneColour(c.lane)}` : ""}`}
                  onClick={() => setLane(c.lane)}
                >
                  {c.label}
                </button>
              ))}
            </div>
            {conv.turns.length > 0 && (
              <button type="button" className="link-button" onClick={chat.newChat}>
                New chat
              </button>
            )}
            <PoolPicker pools={chat.pools} selected={chat.selected} onToggle={chat.togglePool} />
          </div>
        </div>
      </section>
    </div>
  );
}
