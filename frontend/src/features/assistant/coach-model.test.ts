import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../bridge/assistant";
import { coachHistory, coachMessage, coachTurnFromMessage } from "./coach-model";

const stored = (role: string, payload: string): ChatMessage => ({
  id: "m",
  thread_id: "t",
  role,
  kind: "coach",
  payload,
  created_at: 0,
});

describe("coach turns", () => {
  it("round-trips a message through its stored payload", () => {
    const message = coachMessage("assistant", "Lead with value.");
    expect(message).toEqual({ role: "assistant", kind: "coach", payload: '{"content":"Lead with value."}' });
    expect(coachTurnFromMessage(stored(message.role, message.payload), "c1")).toEqual({
      id: "c1",
      role: "assistant",
      content: "Lead with value.",
    });
  });

  it("skips payloads without text content", () => {
    for (const payload of ["oops", "null", '{"text":"x"}', '{"content":3}'])
      expect(coachTurnFromMessage(stored("user", payload), "c")).toBeNull();
  });

  it("leaves the failure fallback out of what the coach hears", () => {
    expect(
      coachHistory([
        { id: "1", role: "user", content: "Help" },
        { id: "2", role: "assistant", content: "Sorry, I couldn't respond just now.", failed: true },
        { id: "3", role: "user", content: "Again" },
      ]),
    ).toEqual([
      { role: "user", content: "Help" },
      { role: "user", content: "Again" },
    ]);
  });
});
