// A conversation as the page holds it (its own key, its thread once there is one, its turns), and the
// latch that makes every send of one conversation share the thread its first send creates.
import { type Turn, turnPayload } from "./model";

export interface Conversation {
  /** Page-local: a result settles only into the conversation it was sent in. */
  key: number;
  threadId: string | null;
  turns: Turn[];
}

/** The thread of one conversation: created once, on the first send; null when creating failed. */
export class ThreadLatch {
  private pending: Promise<string | null> | null;

  constructor(existing: string | null = null) {
    this.pending = existing === null ? null : Promise.resolve(existing);
  }

  /** The thread, creating it with `create` only when no send has asked before. */
  thread(create: () => Promise<string | null>): Promise<string | null> {
    if (!this.pending) {
      this.pending = create().catch(() => null);
    }
    return this.pending;
  }
}

export function addTurn(conv: Conversation, key: number, turn: Turn): Conversation {
  return conv.key === key ? { ...conv, turns: [...conv.turns, turn] } : conv;
}

/** Replaces a pending turn with its outcome, only when the conversation on screen is the one it was sent in. */
export function settleTurn(conv: Conversation, key: number, turn: Turn): Conversation {
  if (conv.key !== key) return conv;
  return { ...conv, turns: conv.turns.map((t) => (t.id === turn.id ? turn : t)) };
}

/**
 * Adds a streamed piece to a pending draft, or marks it as stopping; a settled turn, another kind or
 * another conversation is left as it is (a piece that arrives after the answer changes nothing).
 */
export function updatePendingDraft(
  conv: Conversation,
  key: number,
  id: string,
  change: { piece: string } | { stopping: boolean },
): Conversation {
  if (conv.key !== key) return conv;
  let changed = false;
  const turns = conv.turns.map((t) => {
    if (t.id !== id || t.kind !== "draft" || !t.pending) return t;
    changed = true;
    return "piece" in change
      ? { ...t, streamed: (t.streamed ?? "") + change.piece }
      : { ...t, stopping: change.stopping };
  });
  return changed ? { ...conv, turns } : conv;
}

/** Records the thread a conversation's first send created, when that conversation is still on screen. */
export function bindThread(conv: Conversation, key: number, threadId: string | null): Conversation {
  return conv.key === key && conv.threadId === null && threadId !== null ? { ...conv, threadId } : conv;
}

/**
 * Puts a reopened thread's stored turns in front of the turns sent while they were loading, which must
 * not vanish; a turn already stored by the time the messages were read comes once, as stored.
 */
export function replayThread(
  conv: Conversation,
  threadId: string,
  stored: { payload: string; turn: Turn }[],
): Conversation {
  if (conv.threadId !== threadId) return conv;
  const payloads = new Set(stored.map((s) => s.payload));
  const sentMeanwhile = conv.turns.filter((t) => t.pending || !payloads.has(turnPayload(t)));
  return { ...conv, turns: [...stored.map((s) => s.turn), ...sentMeanwhile] };
}
