// The Coach tab: its own saved chats and a conversation with the sales coach, each message stored in
// the thread it was sent in.
import { useCallback, useEffect, useRef, useState } from "react";
import { type ChatThread, coach } from "../../bridge/assistant";
import { errorText } from "../../lib/errors";
import { showErrorNotification } from "../../lib/notify";
import { promptsStore } from "../../stores/prefs";
import { MessageBox, SendButton } from "../../ui/Composer";
import { CopyAction } from "../../ui/CopyAction";
import { Markdown } from "../../ui/Markdown";
import {
  COACH_FAILED_TEXT,
  type CoachTurn,
  coachHistory,
  coachMessage,
  coachTurnFromMessage,
} from "./coach-model";
import { ThreadLatch } from "./conversation";
import { ThreadPanel } from "./ThreadPanel";
import { Pending } from "./TurnView";
import { useMessages, useThreadActions, useThreads } from "./threads";

interface CoachConversation {
  key: number;
  threadId: string | null;
  turns: CoachTurn[];
}

let counter = 0;
const nextId = () => `coach-${++counter}`;
const fresh = (threadId: string | null = null): CoachConversation => ({
  key: ++counter,
  threadId,
  turns: [],
});

function useCoach() {
  const threads = useThreads("coach");
  const actions = useThreadActions("coach");
  const [conv, setConv] = useState<CoachConversation>(() => fresh());
  const convRef = useRef(conv);
  convRef.current = conv;
  const latch = useRef(new ThreadLatch());
  const [pendingKey, setPendingKey] = useState<number | null>(null);
  const pendingRef = useRef(false);
  const [loading, setLoading] = useState<string | null>(null);
  const autoOpened = useRef(false);

  const start = useCallback((threadId: string | null) => {
    const next = fresh(threadId);
    latch.current = new ThreadLatch(threadId);
    convRef.current = next;
    setConv(next);
    setLoading(threadId);
  }, []);

  const openThread = useCallback((thread: ChatThread) => start(thread.id), [start]);
  const newChat = useCallback(() => start(null), [start]);

  const messages = useMessages(loading);
  useEffect(() => {
    if (loading === null || !messages.isSuccess) return;
    const turns = messages.data
      .map((m) => coachTurnFromMessage(m, nextId()))
      .filter((t): t is CoachTurn => t !== null);
    setConv((c) => (c.threadId === loading ? { ...c, turns } : c));
    setLoading(null);
  }, [loading, messages.isSuccess, messages.data]);

  useEffect(() => {
    if (autoOpened.current || !threads.isSuccess) return;
    autoOpened.current = true;
    const first = threads.data[0];
    if (first) openThread(first);
  }, [threads.isSuccess, threads.data, openThread]);

  const send = useCallback(
    async (message: string) => {
      if (pendingRef.current) return;
      pendingRef.current = true;
      const { key, turns } = convRef.current;
      setPendingKey(key);
      const ownLatch = latch.current;
      const history = coachHistory(turns);
      const mine = (c: CoachConversation) => c.key === key;
      setConv((c) =>
        mine(c) ? { ...c, turns: [...c.turns, { id: nextId(), role: "user", content: message }] } : c,
      );
      try {
        const threadId = await ownLatch.thread(async () => (await actions.start(message, null))?.id ?? null);
        setConv((c) => (mine(c) && c.threadId === null ? { ...c, threadId } : c));
        if (threadId !== null) actions.append(threadId, coachMessage("user", message));
        let reply: CoachTurn;
        try {
          reply = { id: nextId(), role: "assistant", content: await coach(message, history) };
          if (threadId !== null) actions.append(threadId, coachMessage("assistant", reply.content));
        } catch (err) {
          showErrorNotification(`Coach unavailable: ${errorText(err)}`);
          reply = { id: nextId(), role: "assistant", content: COACH_FAILED_TEXT, failed: true };
        }
        setConv((c) => (mine(c) ? { ...c, turns: [...c.turns, reply] } : c));
      } finally {
        pendingRef.current = false;
        setPendingKey(null);
      }
    },
    [actions],
  );

  const onDeleted = useCallback(
    (threadId: string) => {
      if (convRef.current.threadId === threadId) newChat();
    },
    [newChat],
  );

  return {
    conv,
    pending: pendingKey !== null,
    pendingHere: pendingKey === conv.key,
    loading: loading !== null,
    send,
    openThread,
    newChat,
    onDeleted,
  };
}

export function CoachTab({ onEditPrompts }: { onEditPrompts: () => void }) {
  const chat = useCoach();
  const prompts = promptsStore((s) => s.prompts.coach);
  const [input, setInput] = useState("");
  const end = useRef<HTMLDivElement>(null);
  // biome-ignore lint/correctness/useExhaustiveDependencies: scrolls down whenever the turns change
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [chat.conv.turns]);

  const sendInput = () => {
    const text = input.trim();
    if (!text || chat.pending) return;
    setInput("");
    void chat.send(text);
  };

  return (
    <div className="assistant-layout">
      <ThreadPanel
        kind="coach"
        openId={chat.conv.threadId}
        onOpen={chat.openThread}
        onNew={chat.newChat}
        onDeleted={chat.onDeleted}
      />
      <section className="conversation-column">
        <div className="conversation" aria-live="polite">
          {chat.conv.turns.length === 0 && !chat.loading && !chat.pendingHere && (
            <div className="quick-prompts">
              <div className="quick-prompts-head">
                <span>Your sales coach - ask for strategy, ideas, or a boost.</span>
                <button type="button" className="link-button" onClick={onEditPrompts}>
                  Edit prompts
                </button>
              </div>
              <div className="chips">
                {prompts.map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    className="prompt-chip lane-sky"
                    onClick={() => void chat.send(p.text)}
                  >
                    {p.label}
                  </button>
                ))}
              </div>
            </div>
          )}
          {chat.conv.turns.map((turn) =>
            turn.role === "user" ? (
              <div key={turn.id} className="turn">
                <div className="bubble-user">{turn.content}</div>
              </div>
            ) : (
              <div key={turn.id} className="turn-reply" data-testid="coach-reply">
                {turn.failed ? (
                  <p className="turn-failed">{turn.content}</p>
                ) : (
                  <>
                    <Markdown text={turn.content} />
                    <div className="turn-actions">
                      <CopyAction text={turn.content} />
                    </div>
                  </>
                )}
              </div>
            ),
          )}
          {chat.pendingHere && <Pending text="Thinking…" />}
          <div ref={end} />
        </div>
        <div className="composer">
          <div className="composer-row">
            <MessageBox
              label="Message to your coach"
              placeholder="Ask your coach…"
              value={input}
              onChange={setInput}
              onSend={sendInput}
            />
            <SendButton
              busy={chat.pending}
              disabled={chat.pending || input.trim() === ""}
              onSend={sendInput}
            />
          </div>
        </div>
      </section>
    </div>
  );
}
