import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport, type FakeHandler } from "../../bridge/fake-transport";
import { AiModelTab } from "./AiModelTab";
import { clearNotices, notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const entry = (id: string, display_name: string, kind: string, size: number) => ({
  id,
  display_name,
  description: "",
  kind,
  hugging_face_repo: "o/r",
  hugging_face_file: "f.gguf",
  approximate_size_bytes: size,
  context_length: 8192,
  licence: "Apache 2.0",
  size_class: "small",
  family: id,
  quant_label: "Q4",
  is_default_quant: true,
  kv_bytes_per_token: 0,
  parameters: "4B",
  min_ram_bytes: 0,
  recommended_ram_bytes: 0,
  recommended_vram_bytes: 0,
  disk_footprint_bytes: size,
  sha256: null,
  download_url: null,
});

const MODELS = [
  entry("qwen3.5-4b-q5_k_m", "Qwen3.5 4B", "chat", 3_443_763_168),
  entry("granite4.1-8b-q4_k_m", "Granite 4.1 8B", "chat", 5_539_279_904),
  entry("nomic-embed-text-v1.5-q8", "Nomic Embed Text v1.5", "embedding", 146_500_000),
];

function setup(extra: Record<string, FakeHandler> = {}, active: string | null = null) {
  let activeId = active;
  const fake = createFakeTransport({
    list_ai_models: () => MODELS,
    get_ai_hardware_info: () => ({
      total_ram_bytes: 16e9,
      available_ram_bytes: 8e9,
      cpu_brand: "Test CPU",
      cpu_cores: 4,
      free_disk_bytes: 2e11,
      gpu: { kind: "none", vram_bytes: null },
    }),
    recommend_ai_model: () => ({
      model_id: "qwen3.5-4b-q5_k_m",
      tier: "comfortable",
      confidence: "high",
      rationale: "Your computer can comfortably run Qwen3.5 4B.",
    }),
    ensure_active_ai_model: () => activeId,
    load_ai_model: (args) => {
      activeId = args.modelId as string;
      return null;
    },
    ...extra,
  });
  setTransport(fake);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <AiModelTab />
    </QueryClientProvider>,
  );
  return fake;
}

const action = () => screen.getByTestId("ai-model-action") as HTMLButtonElement;

afterEach(() => {
  cleanup();
  setTransport(null);
  clearNotices();
});

describe("the local AI model tab", { timeout: 30_000 }, () => {
  it("preselects the recommendation, lists chat models only and shows the machine", async () => {
    setup();
    await waitFor(() =>
      expect(screen.queryAllByTestId("ai-model-option")[0]?.getAttribute("aria-pressed")).toBe("true"),
    );
    expect(action().textContent).toBe("Download & activate");
    const options = screen.getAllByTestId("ai-model-option");
    expect(options).toHaveLength(2);
    expect(options[0]?.getAttribute("aria-pressed")).toBe("true");
    expect(options[0]?.textContent).toContain("Recommended");
    expect(options[0]?.textContent).toContain("4B · 3.4 GB · Apache 2.0");
    expect(action().disabled).toBe(false);
    expect(screen.getByText("Your computer can comfortably run Qwen3.5 4B.")).toBeTruthy();
    expect(screen.getByTestId("ai-hardware").textContent).toBe("Test CPU · 16.0 GB RAM · 200.0 GB free");
  });

  it("follows the download's events, loads the model and marks it active", async () => {
    let finish: (value: null) => void = () => {};
    const fake = setup({ download_ai_model: () => new Promise((done) => (finish = done)) });
    await waitFor(() => expect(action().disabled).toBe(false));
    fireEvent.click(action());
    await waitFor(() => expect(action().textContent).toBe("Downloading 0%"));
    act(() =>
      fake.emit("model:download:qwen3_5-4b-q5_k_m", {
        model_id: "qwen3.5-4b-q5_k_m",
        downloaded: 50,
        total: 200,
      }),
    );
    expect(action().textContent).toBe("Downloading 25%");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    act(() =>
      fake.emit("model:download:qwen3_5-4b-q5_k_m", {
        model_id: "qwen3.5-4b-q5_k_m",
        downloaded: 60,
        total: null,
      }),
    );
    expect(action().textContent).toBe("Preparing…");
    expect(screen.queryByRole("progressbar")).toBeNull();
    await act(async () => finish(null));
    await waitFor(() => expect(action().textContent).toBe("Active"));
    expect(action().disabled).toBe(true);
    expect(screen.getAllByTestId("ai-model-option")[0]?.textContent).toContain("Active");
    expect(screen.getByText("The active model is ready.")).toBeTruthy();
    expect(notices.successes).toEqual(["AI model ready"]);
    expect(fake.calls.filter((c) => c.name === "load_ai_model").map((c) => c.args)).toEqual([
      { modelId: "qwen3.5-4b-q5_k_m" },
    ]);
  });

  it("shows the bytes and rate of a download and cancels it on request", async () => {
    let fail: (err: unknown) => void = () => {};
    const fake = setup({
      download_ai_model: () => new Promise((_done, refuse) => (fail = refuse)),
      cancel_ai_download: () => {
        fail({ code: "INFERENCE_ERROR", message: "download cancelled" });
        return null;
      },
    });
    const now = vi.spyOn(Date, "now");
    await waitFor(() => expect(action().disabled).toBe(false));
    fireEvent.click(action());
    const event = (downloaded: number, at: number) => {
      now.mockReturnValue(at);
      act(() =>
        fake.emit("model:download:qwen3_5-4b-q5_k_m", {
          model_id: "qwen3.5-4b-q5_k_m",
          downloaded,
          total: 3_400_000_000,
        }),
      );
    };
    // A resumed download: the rate counts only what arrives after the first event.
    event(1_000_000_000, 10_000);
    expect(screen.getByTestId("ai-model-transfer").textContent).toBe("1.0 GB of 3.4 GB");
    event(1_050_000_000, 12_000);
    expect(screen.getByTestId("ai-model-transfer").textContent).toBe("1.1 GB of 3.4 GB · 25 MB/s");
    now.mockRestore();
    fireEvent.click(screen.getByRole("button", { name: "Cancel download" }));
    await waitFor(() => expect(action().textContent).toBe("Download & activate"));
    expect(notices.infos).toEqual(["Download cancelled. What has arrived is kept, so the next try resumes."]);
    expect(notices.errors).toEqual([]);
    expect(screen.queryByTestId("ai-model-transfer")).toBeNull();
    expect(fake.calls.some((c) => c.name === "load_ai_model")).toBe(false);
  });

  it("offers a model already on disk for activation, not for a download", async () => {
    setup({ list_ai_models: () => MODELS.map((m, i) => ({ ...m, downloaded: i === 0 })) });
    await waitFor(() => expect(action().textContent).toBe("Activate"));
    fireEvent.click(screen.getAllByTestId("ai-model-option")[1] as HTMLElement);
    expect(action().textContent).toBe("Download & activate");
  });

  it("selects the active model first and disables the button on it", async () => {
    setup({}, "granite4.1-8b-q4_k_m");
    await waitFor(() => expect(action().textContent).toBe("Active"));
    expect(action().disabled).toBe(true);
    fireEvent.click(screen.getAllByTestId("ai-model-option")[0] as HTMLElement);
    expect(action().textContent).toBe("Download & activate");
    expect(action().disabled).toBe(false);
  });

  it("reports a failed download and returns to idle with the active model unchanged", async () => {
    const fake = setup(
      {
        download_ai_model: () => {
          throw {
            code: "API_ERROR",
            message: "download failed: HTTP status server error (500 Internal Server Error) for url (x)",
          };
        },
      },
      "granite4.1-8b-q4_k_m",
    );
    await waitFor(() => expect(action().textContent).toBe("Active"));
    fireEvent.click(screen.getAllByTestId("ai-model-option")[0] as HTMLElement);
    fireEvent.click(action());
    await waitFor(() =>
      expect(notices.errors).toEqual([
        "Download failed: download failed: HTTP status server error (500 Internal Server Error) for url (x)",
      ]),
    );
    await waitFor(() => expect(action().disabled).toBe(false));
    expect(action().textContent).toBe("Download & activate");
    expect(fake.calls.some((c) => c.name === "load_ai_model")).toBe(false);
    expect(screen.getAllByTestId("ai-model-option")[1]?.textContent).toContain("Active");
  });
});
