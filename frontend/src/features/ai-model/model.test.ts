import { describe, expect, it } from "vitest";
import {
  actionState,
  downloadEventName,
  formatSize,
  hardwareLine,
  initialSelection,
  progressPercent,
  transferLine,
  transferRate,
} from "./model";

describe("the local AI model panel's rules", () => {
  it("writes sizes in decimal units", () => {
    const cases: [number, string][] = [
      [3_443_763_168, "3.4 GB"],
      [1_000_000_000, "1.0 GB"],
      [999_999_999, "1000 MB"],
      [146_500_000, "147 MB"],
      [1_000_000, "1 MB"],
      [999_999, "1000 KB"],
      [1_499, "1 KB"],
      [0, "1 KB"],
    ];
    for (const [bytes, text] of cases) expect(formatSize(bytes)).toBe(text);
  });

  it("names the download event as the back end does and rounds the percentage", () => {
    expect(downloadEventName("qwen3.5-4b-q5_k_m")).toBe("model:download:qwen3_5-4b-q5_k_m");
    expect(downloadEventName("a b/ü")).toBe("model:download:a_b__");
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(5, 4)).toBe(100);
    expect(progressPercent(5, null)).toBeNull();
    expect(progressPercent(0, 0)).toBeNull();
  });

  it("selects the active model first, else the recommendation once the active model is known", () => {
    expect(initialSelection("granite", true, "qwen")).toBe("granite");
    expect(initialSelection(null, true, "qwen")).toBe("qwen");
    expect(initialSelection(undefined, false, "qwen")).toBeNull();
    expect(initialSelection(null, true, undefined)).toBeNull();
  });

  it("labels and disables the action button by state", () => {
    expect(actionState("qwen", null, false, null)).toEqual({
      disabled: false,
      label: { kind: "download", text: "Download & activate" },
    });
    expect(actionState("qwen", "qwen", false, null)).toEqual({
      disabled: true,
      label: { kind: "active", text: "Active" },
    });
    expect(actionState("", null, false, null).disabled).toBe(true);
    expect(actionState("qwen", null, true, 0).label.text).toBe("Downloading 0%");
    expect(actionState("qwen", null, true, null)).toEqual({
      disabled: true,
      label: { kind: "downloading", text: "Preparing…" },
    });
    // A model on disk is only loaded; once active, or while busy, it reads as any other.
    expect(actionState("qwen", null, false, null, true)).toEqual({
      disabled: false,
      label: { kind: "activate", text: "Activate" },
    });
    expect(actionState("qwen", "qwen", false, null, true).label.text).toBe("Active");
    expect(actionState("qwen", null, true, null, true).label.text).toBe("Preparing…");
  });

  it("shows the machine's facts or that they are loading", () => {
    expect(hardwareLine(undefined)).toBe("Detecting hardware…");
    const hw = {
      total_ram_bytes: 17_179_869_184,
      available_ram_bytes: 1,
      cpu_brand: "Ryzen 7",
      cpu_cores: 8,
      free_disk_bytes: 500_000_000_000,
      gpu: { kind: "none", vram_bytes: null },
    };
    expect(hardwareLine(hw)).toBe("Ryzen 7 · 17.2 GB RAM · 500.0 GB free");
  });

  it("writes a download's bytes, size and rate, the rate only after a second", () => {
    const start = { at: 1_000, downloaded: 500_000_000 };
    expect(transferRate(start, 1_900, 600_000_000)).toBeNull();
    expect(transferRate(start, 3_000, 600_000_000)).toBe(50_000_000);
    const cases: [Parameters<typeof transferLine>[0], string][] = [
      [
        { downloaded: 600_000_000, total: 3_400_000_000, bytesPerSecond: 50_000_000 },
        "600 MB of 3.4 GB · 50 MB/s",
      ],
      [{ downloaded: 600_000_000, total: null, bytesPerSecond: null }, "600 MB"],
    ];
    for (const [t, text] of cases) expect(transferLine(t)).toBe(text);
  });
});
