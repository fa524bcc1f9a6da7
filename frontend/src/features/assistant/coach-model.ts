// The Coach tab's rules: its turns, the stored message of a turn and the turn read back from one.
import type { ChatMessage, ConversationTurn, NewMessage } from "../../bridge/assistant";

export interface CoachTurn {
  id: string;
  role: "user" | "assistant";
  content: string;
  /** The fallback shown after a failed reply: never stored, never sent back as the coach's words. */
  failed?: boolean;
}

export const COACH_FAILED_TEXT = "Sorry, I couldn't respond just now.";

export function coachMessage(role: CoachTurn["role"], content: string): NewMessage {
  return { role, kind: "coach", payload: JSON.stringify({ content }) };
}

/** A stored message as a turn; null when its payload does not parse or has no text content. */
export function coachTurnFromMessage(message: ChatMessage, id: string): CoachTurn | null {
  try {
    const v: unknown = JSON.parse(message.payload);
    if (typeof v !== "object" || v === null) return null;
    const content = (v as { content?: unknown }).content;
    if (typeof content !== "string") return null;
    return { id, role: message.role === "assistant" ? "assistant" : "user", content };
  } catch {
    return null;
  }
}

/** What the coach hears of the conversation so far. */
export function coachHistory(turns: CoachTurn[]): ConversationTurn[] {
  return turns.filter((t) => !t.failed).map((t) => ({ role: t.role, content: t.content }));
}
