import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport, type FakeHandler } from "../../bridge/fake-transport";
import { advancedStore } from "../../stores/prefs";
import { MicButton } from "./MicButton";
import { KEPT_TEXT } from "./model";
import { useDictationHost } from "./useDictationHost";
import { clearNotices, notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const model = (id: string, approximateSize: number, downloaded: boolean) => ({
  id,
  displayName: id,
  description: "",
  hfRepo: `openai/${id}`,
  files: ["config.json", "tokenizer.json", "model.safetensors"],
  approximateSize,
  cpuBound: false,
  downloaded,
});

function setup(ready: boolean, extra: Record<string, FakeHandler> = {}) {
  let isReady = ready;
  const fake = createFakeTransport({
    stt_status: () => ({
      recommendedId: "whisper-base-en",
      ready: isReady,
      models: [model("whisper-tiny-en", 151_061_000, false), model("whisper-base-en", 290_400_000, isReady)],
    }),
    download_stt: () => {
      isReady = true;
      return null;
    },
    start_dictation_hands_free: () => null,
    cancel_dictation: () => null,
    cancel_stt_download: () => null,
    ...extra,
  });
  setTransport(fake);
  const transcripts: string[] = [];
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MicButton onTranscript={(text) => transcripts.push(text)} />
    </QueryClientProvider>,
  );
  return { fake, transcripts };
}

const button = () => screen.getByTestId("mic-button") as HTMLButtonElement;
const title = () => button().getAttribute("title");

afterEach(() => {
  cleanup();
  setTransport(null);
  clearNotices();
});

describe("the mic button", { timeout: 30_000 }, () => {
  it("sets voice input up with the download's progress, then dictates", async () => {
    let finish: (value: null) => void = () => {};
    const { fake } = setup(false, { download_stt: () => new Promise((done) => (finish = done)) });
    await waitFor(() => expect(title()).toBe("Set up voice input (~290 MB)"));
    fireEvent.click(button());
    await waitFor(() => expect(title()).toBe("Downloading voice model… 0% (click to cancel)"));
    act(() =>
      fake.emit("stt:download:progress", {
        modelId: "whisper-base-en",
        downloaded: 145_200_000,
        total: 290_400_000,
      }),
    );
    expect(title()).toBe("Downloading voice model… 50% (click to cancel)");
    act(() => fake.emit("stt:download:progress", { modelId: "whisper-base-en", downloaded: 1, total: 0 }));
    expect(title()).toBe("Downloading voice model… 50% (click to cancel)");
    act(() =>
      fake.emit("stt:download:progress", { modelId: "silero-vad", downloaded: 23_000, total: 2_300_000 }),
    );
    expect(title()).toBe("Downloading voice model… 1% (click to cancel)");
    fake.handle("stt_status", () => ({
      recommendedId: "whisper-base-en",
      ready: true,
      models: [model("whisper-base-en", 290_400_000, true)],
    }));
    await act(async () => finish(null));
    await waitFor(() => expect(title()).toBe("Dictate (voice input)"));
    expect(notices.successes).toEqual(["Voice model ready. Click the mic to dictate."]);
    expect(fake.calls.find((c) => c.name === "download_stt")?.args).toEqual({ modelId: null });
  });

  it("cancels a download by its own failure, and a failed download returns to idle", async () => {
    let fail: (reason: unknown) => void = () => {};
    const { fake } = setup(false, {
      download_stt: () => new Promise((_, reject) => (fail = reject)),
    });
    await waitFor(() => expect(button().disabled).toBe(false));
    fireEvent.click(button());
    await waitFor(() => expect(button().dataset.mode).toBe("downloading"));
    fireEvent.click(button());
    await waitFor(() => expect(fake.calls.some((c) => c.name === "cancel_stt_download")).toBe(true));
    expect(button().dataset.mode).toBe("downloading");
    await act(async () => fail({ code: "VALIDATION_ERROR", message: "Download cancelled." }));
    await waitFor(() => expect(button().dataset.mode).toBe("idle"));
    expect(notices.errors).toEqual(["Couldn't download the voice model: Download cancelled."]);
  });

  it("puts a transcript in the host, says when nothing was heard, and shows failures", async () => {
    const { fake, transcripts } = setup(true);
    await waitFor(() => expect(title()).toBe("Dictate (voice input)"));
    fireEvent.click(button());
    await waitFor(() => expect(title()).toBe("Listening… pause when you're done, or click to cancel"));
    expect(button().className).toContain("mic-button-pulsing");
    act(() => fake.emit("dictation:result", { text: "  show open deals \n" }));
    expect(transcripts).toEqual(["show open deals"]);
    expect(button().dataset.mode).toBe("idle");

    fireEvent.click(button());
    await waitFor(() => expect(button().dataset.mode).toBe("recording"));
    act(() => fake.emit("dictation:result", { text: "   " }));
    expect(notices.infos).toEqual(["No speech detected."]);
    expect(transcripts).toHaveLength(1);

    act(() => fake.emit("dictation:error", "Voice detection failed: broken"));
    act(() => fake.emit("dictation:error", { code: "INFERENCE_ERROR" }));
    expect(notices.errors).toEqual(["Voice detection failed: broken", "Voice input failed."]);
  });

  it("cancels a recording at once and shows a failed start by its text", async () => {
    const { fake } = setup(true);
    await waitFor(() => expect(button().disabled).toBe(false));
    fireEvent.click(button());
    await waitFor(() => expect(button().dataset.mode).toBe("recording"));
    fireEvent.click(button());
    expect(button().dataset.mode).toBe("idle");
    await waitFor(() => expect(fake.calls.some((c) => c.name === "cancel_dictation")).toBe(true));

    fake.handle("start_dictation_hands_free", () => {
      throw { code: "VALIDATION_ERROR", message: "Already recording." };
    });
    fireEvent.click(button());
    await waitFor(() => expect(notices.errors).toEqual(["Already recording."]));
    expect(button().dataset.mode).toBe("idle");
  });
});

describe("a recording the back end kept", { timeout: 30_000 }, () => {
  const keptMessage =
    "Voice input isn't set up yet. Download the voice model first. Your recording is kept: transcribe it once the voice model is ready, or discard it.";

  function keptSetup(ready: boolean) {
    const back = { ready, kept: false };
    const status = () => ({
      recommendedId: "whisper-base-en",
      ready: back.ready,
      models: [model("whisper-base-en", 290_400_000, back.ready)],
      keptRecording: back.kept,
    });
    const made = setup(false, {
      stt_status: status,
      download_stt: () => {
        back.ready = true;
        return null;
      },
      transcribe_kept_dictation: () => {
        back.kept = false;
        return { text: " show open deals " };
      },
      discard_kept_dictation: () => {
        back.kept = false;
        return null;
      },
    });
    // The dictation fails for want of a working model and the back end keeps what was said.
    const failWithKept = () => {
      back.kept = true;
      act(() => made.fake.emit("dictation:error", keptMessage));
    };
    return { ...made, back, failWithKept };
  }

  const action = (name: string) =>
    within(screen.getByRole("group", { name: "Kept recording" })).getByRole("button", {
      name,
    }) as HTMLButtonElement;

  it("offers its transcription once the voice model is ready", async () => {
    const { fake, transcripts, failWithKept } = keptSetup(false);
    await waitFor(() => expect(button().disabled).toBe(false));
    expect(screen.queryByTestId("mic-kept")).toBeNull();
    failWithKept();
    await waitFor(() => expect(screen.getByTestId("mic-kept").textContent).toContain(KEPT_TEXT));
    expect(notices.errors).toEqual([keptMessage]);
    expect(action("Transcribe").disabled).toBe(true);
    expect(action("Transcribe").title).toBe("Download the voice model with the mic button first.");
    expect(action("Discard").disabled).toBe(false);

    fireEvent.click(button());
    await waitFor(() => expect(action("Transcribe").disabled).toBe(false));
    fireEvent.click(action("Transcribe"));
    await waitFor(() => expect(screen.queryByTestId("mic-kept")).toBeNull());
    expect(transcripts).toEqual(["show open deals"]);
    expect(fake.calls.filter((c) => c.name === "transcribe_kept_dictation")).toHaveLength(1);
  });

  it("stays through a failed transcription and goes when discarded", async () => {
    const { fake, failWithKept } = keptSetup(true);
    fake.handle("transcribe_kept_dictation", () => {
      throw {
        code: "INFERENCE_ERROR",
        message: "Whisper failed. Your recording is still kept: try again, or discard it.",
      };
    });
    await waitFor(() => expect(title()).toBe("Dictate (voice input)"));
    failWithKept();
    await waitFor(() => expect(action("Transcribe").disabled).toBe(false));
    fireEvent.click(action("Transcribe"));
    await waitFor(() => expect(notices.errors).toHaveLength(2));
    expect(notices.errors[1]).toBe("Whisper failed. Your recording is still kept: try again, or discard it.");
    await waitFor(() => expect(action("Discard").disabled).toBe(false));
    fireEvent.click(action("Discard"));
    await waitFor(() => expect(screen.queryByTestId("mic-kept")).toBeNull());
    expect(fake.calls.some((c) => c.name === "discard_kept_dictation")).toBe(true);
  });
});

describe("a host of the mic button", () => {
  function host(free: boolean, initial = "") {
    const sent: string[] = [];
    const hook = renderHook(
      ({ isFree }: { isFree: boolean }) => {
        const [value, setValue] = useState(initial);
        const onTranscript = useDictationHost({
          value,
          setValue,
          send: () => sent.push(value),
          free: isFree,
        });
        return { value, onTranscript };
      },
      { initialProps: { isFree: free } },
    );
    return { hook, sent };
  }

  afterEach(() => advancedStore.setState({ voiceAutoSend: true }));

  it("adds the transcript and sends it once the host is free", () => {
    advancedStore.setState({ voiceAutoSend: true });
    const { hook, sent } = host(false, "Show  ");
    act(() => hook.result.current.onTranscript("open deals"));
    expect(hook.result.current.value).toBe("Show open deals");
    expect(sent).toEqual([]);
    hook.rerender({ isFree: true });
    expect(sent).toEqual(["Show open deals"]);
    hook.rerender({ isFree: false });
    hook.rerender({ isFree: true });
    expect(sent).toHaveLength(1);
  });

  it("leaves the transcript for review when auto-send is off", () => {
    advancedStore.setState({ voiceAutoSend: false });
    const { hook, sent } = host(true, "   ");
    act(() => hook.result.current.onTranscript("open deals"));
    expect(hook.result.current.value).toBe("open deals");
    expect(sent).toEqual([]);
  });
});
