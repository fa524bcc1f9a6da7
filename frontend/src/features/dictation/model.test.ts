import { describe, expect, it } from "vitest";
import type { SttStatus } from "../../bridge/stt";
import {
  dictationErrorText,
  mergeTranscript,
  micLook,
  nextPercent,
  shouldAutoSend,
  sizeHint,
  transcriptOf,
} from "./model";

const status = (recommendedId: string): SttStatus => ({
  recommendedId,
  ready: false,
  models: [
    {
      id: "whisper-tiny-en",
      displayName: "",
      description: "",
      hfRepo: "",
      files: [],
      approximateSize: 151_061_000,
      cpuBound: false,
      downloaded: false,
    },
    {
      id: "whisper-base-en",
      displayName: "",
      description: "",
      hfRepo: "",
      files: [],
      approximateSize: 290_400_000,
      cpuBound: false,
      downloaded: false,
    },
  ],
});

describe("the mic button's rules", () => {
  it("moves the percentage only for events with a total, never past 100", () => {
    // [current, downloaded, total, expected]
    const cases: [number, number, number, number][] = [
      [0, 50, 200, 25],
      [25, 60, 0, 25],
      [40, 999, 200, 100],
      [0, 1, 300, 0],
      [0, 2, 300, 1],
    ];
    for (const [current, downloaded, total, expected] of cases)
      expect(nextPercent(current, downloaded, total)).toBe(expected);
  });

  it("hints the recommended model's size in whole megabytes", () => {
    expect(sizeHint(status("whisper-base-en"))).toBe(" (~290 MB)");
    expect(sizeHint(status("whisper-tiny-en"))).toBe(" (~151 MB)");
    expect(sizeHint(status("whisper-large"))).toBe("");
    expect(sizeHint(undefined)).toBe("");
  });

  it("titles each mode as its accessible label", () => {
    expect(micLook("recording", true, 0, "")).toEqual({
      icon: "mic",
      title: "Listening… pause when you're done, or click to cancel",
      filled: true,
      pulsing: true,
      muted: false,
    });
    expect(micLook("downloading", false, 42, " (~290 MB)").title).toBe(
      "Downloading voice model… 42% (click to cancel)",
    );
    expect(micLook("idle", true, 0, " (~290 MB)").title).toBe("Dictate (voice input)");
    const setUp = micLook("idle", false, 0, " (~290 MB)");
    expect([setUp.icon, setUp.title, setUp.muted]).toEqual([
      "download",
      "Set up voice input (~290 MB)",
      true,
    ]);
  });

  it("reads dictation events", () => {
    expect(transcriptOf({ text: "  hello there \n" })).toBe("hello there");
    expect(transcriptOf({ text: " \t " })).toBeNull();
    expect(transcriptOf({ text: "" })).toBeNull();
    expect(transcriptOf(null)).toBeNull();
    expect(dictationErrorText("Voice detection failed: x")).toBe("Voice detection failed: x");
    expect(dictationErrorText({ code: "INFERENCE_ERROR" })).toBe("Voice input failed.");
  });

  it("adds a transcript after the box's words with one space", () => {
    // [box, transcript, expected]
    const cases: [string, string, string][] = [
      ["", "open the report", "open the report"],
      ["   ", "open the report", "open the report"],
      ["Show  ", "open deals", "Show open deals"],
      ["Show\n", "open deals", "Show open deals"],
      ["  Show", "open deals", "  Show open deals"],
    ];
    for (const [box, transcript, expected] of cases) expect(mergeTranscript(box, transcript)).toBe(expected);
  });

  it("sends a marked box only when it holds words and the host is free", () => {
    expect(shouldAutoSend(true, "hi", true)).toBe(true);
    expect(shouldAutoSend(true, "hi", false)).toBe(false);
    expect(shouldAutoSend(true, "  ", true)).toBe(false);
    expect(shouldAutoSend(false, "hi", true)).toBe(false);
  });
});
