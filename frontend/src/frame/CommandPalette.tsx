// The command palette (Ctrl+K or Cmd+K): type to find a screen or an action, arrows to choose, Enter to go.
// Its entries and their filtering are in palette-model.ts.
import * as Dialog from "@radix-ui/react-dialog";
import {
  Database,
  FilePlus2,
  FileSpreadsheet,
  History,
  Layers,
  LayoutDashboard,
  Search,
  Settings as SettingsIcon,
  ShieldCheck,
  Sparkles,
  Star,
  Upload,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useLocation } from "wouter";
import { useSavedQueries } from "../features/data/hooks";
import { manageStore } from "../stores/prefs";
import { SPREADSHEET_LAYER_AVAILABLE } from "./platform";
import {
  filterPalette,
  groupPalette,
  moveSelection,
  paletteEntries,
  type PaletteIcon,
} from "./palette-model";

const ICONS: Record<PaletteIcon, LucideIcon> = {
  dashboard: LayoutDashboard,
  data: Database,
  pools: Layers,
  update: Upload,
  live: FileSpreadsheet,
  assistant: Sparkles,
  history: History,
  settings: SettingsIcon,
  manage: ShieldCheck,
  new: FilePlus2,
  saved: Star,
};

/** Ctrl+K or Cmd+K toggles the palette from anywhere on the page. */
export function usePaletteHotkey(toggle: () => void): void {
  useEffect(() => {
    const onKey = (ev: globalThis.KeyboardEvent) => {
      if ((ev.ctrlKey || ev.metaKey) && ev.key.toLowerCase() === "k") {
        ev.preventDefault();
        toggle();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggle]);
}

export function CommandPalette({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const [, navigate] = useLocation();
  const manageEnabled = manageStore((s) => s.enabled);
  const [text, setText] = useState("");
  const [selected, setSelected] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);

  // The saved queries are those of the Sales Data page's list, asked for while the palette is open.
  const saved = useSavedQueries(open);
  const savedList = saved.data;
  const matches = useMemo(
    () => filterPalette(paletteEntries(manageEnabled, savedList ?? [], SPREADSHEET_LAYER_AVAILABLE), text),
    [manageEnabled, savedList, text],
  );
  const groups = useMemo(() => groupPalette(matches), [matches]);

  useEffect(() => {
    if (open) {
      setText("");
      setSelected(0);
    }
  }, [open]);

  useEffect(() => {
    setSelected((s) => moveSelection(s, matches.length, 0));
  }, [matches.length]);

  useEffect(() => {
    listRef.current
      ?.querySelector<HTMLElement>(`[data-index="${selected}"]`)
      ?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  const run = (index: number) => {
    const entry = matches[index];
    if (!entry) return;
    onOpenChange(false);
    setText("");
    navigate(entry.to);
  };

  const onKeyDown = (ev: KeyboardEvent<HTMLInputElement>) => {
    if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
      ev.preventDefault();
      setSelected((s) => moveSelection(s, matches.length, ev.key === "ArrowDown" ? 1 : -1));
    } else if (ev.key === "Enter") {
      ev.preventDefault();
      run(selected);
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="palette-backdrop" />
        <Dialog.Content className="palette" aria-describedby={undefined}>
          <Dialog.Title className="sr-only">Command palette</Dialog.Title>
          <div className="palette-search">
            <Search size={16} aria-hidden="true" />
            <input
              autoFocus
              value={text}
              spellCheck={false}
              placeholder="Type a command…"
              aria-label="Type a command"
              onChange={(ev) => {
                setText(ev.target.value);
                setSelected(0);
              }}
              onKeyDown={onKeyDown}
            />
            <kbd>esc</kbd>
          </div>
          <div className="palette-list" ref={listRef} role="listbox" aria-label="Commands">
            {matches.length === 0 ? (
              <div className="palette-empty">No results for "{text}"</div>
            ) : (
              groups.map((group) => (
                <div key={group.category} role="group" aria-label={group.category}>
                  <div className="palette-group">{group.category}</div>
                  {group.entries.map(({ entry, index }) => {
                    const Icon = ICONS[entry.icon];
                    return (
                      // biome-ignore lint/a11y/useKeyWithClickEvents: the arrow keys and Enter are handled by the search field, which keeps the focus.
                      // biome-ignore lint/a11y/useFocusableInteractive: the options are chosen from the search field, so they never take the focus.
                      <div
                        key={entry.id}
                        role="option"
                        aria-selected={index === selected}
                        data-index={index}
                        className={`palette-item${index === selected ? " selected" : ""}`}
                        onMouseMove={() => setSelected(index)}
                        onClick={() => run(index)}
                      >
                        <Icon size={16} aria-hidden="true" />
                        <span>{entry.label}</span>
                        {entry.subtitle ? <span className="palette-sub">{entry.subtitle}</span> : null}
                      </div>
                    );
                  })}
                </div>
              ))
            )}
          </div>
          <div className="palette-foot">
            <span>↑↓ navigate · ↵ select · esc close</span>
            <span>Ctrl+K to toggle</span>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
