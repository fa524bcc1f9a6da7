// One scope's section of the Source Material tab: header with the three add buttons, the address and
// paste panels, the indexing line and the list of sources with their delete buttons.
import { FileText, Link2, Loader2, Plus, StickyNote, Trash2, Type } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { useKnowledgeSources, useSourceActions } from "./hooks";
import {
  chunkLabel,
  iconForKind,
  INDEXING_LINE,
  isBlank,
  PASTE_FOOTNOTE,
  PASTE_HINT,
  TEXT_PLACEHOLDER,
  TITLE_PLACEHOLDER,
  URL_NOTE,
  type SectionTexts,
} from "./model";

const ICONS = { link: Link2, text: Type, document: FileText } as const;

function withModifier(e: KeyboardEvent, run: () => void) {
  if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    run();
  }
}

export function SourceSection({ texts }: { texts: SectionTexts }) {
  const sources = useKnowledgeSources(texts.scope);
  const actions = useSourceActions(texts.scope);
  const [urlOpen, setUrlOpen] = useState(false);
  const [urls, setUrls] = useState("");
  const [pasteOpen, setPasteOpen] = useState(false);
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");
  const headingId = `source-${texts.scope}-heading`;
  const list = sources.isError ? [] : (sources.data ?? []);

  const submitUrls = async () => {
    if (actions.urlPending || isBlank(urls)) return;
    setUrls(await actions.addUrls(urls));
  };
  const submitText = async () => {
    if (actions.textPending || isBlank(text)) return;
    if (await actions.addText(title, text)) {
      setTitle("");
      setText("");
      setPasteOpen(false);
    }
  };

  return (
    <section
      className="source-section"
      aria-labelledby={headingId}
      data-testid={`source-section-${texts.scope}`}
    >
      <div className="source-head">
        <div>
          <h3 id={headingId}>{texts.title}</h3>
          <p className="muted small">{texts.description}</p>
        </div>
        <div className="source-buttons">
          <button
            type="button"
            className="btn"
            disabled={actions.busy}
            onClick={() => void actions.addFiles()}
          >
            {actions.filePending ? (
              <Loader2 size={14} className="spin" aria-hidden="true" />
            ) : (
              <Plus size={14} aria-hidden="true" />
            )}
            <span>Add files</span>
          </button>
          <button type="button" className="btn" disabled={actions.busy} onClick={() => setUrlOpen((o) => !o)}>
            <Link2 size={14} aria-hidden="true" />
            <span>Add URL</span>
          </button>
          <button
            type="button"
            className="btn"
            disabled={actions.busy}
            onClick={() => setPasteOpen((o) => !o)}
          >
            <StickyNote size={14} aria-hidden="true" />
            <span>Paste text</span>
          </button>
        </div>
      </div>

      {urlOpen && (
        <div className="source-panel">
          <textarea
            className="input"
            rows={3}
            aria-label="Page addresses"
            placeholder={texts.urlPlaceholder}
            value={urls}
            onChange={(e) => setUrls(e.target.value)}
            onKeyDown={(e) => withModifier(e, () => void submitUrls())}
          />
          <div className="row-between">
            <span className="muted small">{URL_NOTE}</span>
            <button
              type="button"
              className="btn btn-primary"
              disabled={actions.urlPending || isBlank(urls)}
              onClick={() => void submitUrls()}
            >
              {actions.urlPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
              <span>Add URLs</span>
            </button>
          </div>
        </div>
      )}

      {pasteOpen && (
        <div className="source-panel">
          <p className="muted small">{PASTE_HINT}</p>
          <input
            className="input"
            aria-label="Title"
            placeholder={TITLE_PLACEHOLDER}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
          />
          <textarea
            className="input"
            rows={6}
            aria-label="Text"
            placeholder={TEXT_PLACEHOLDER}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => withModifier(e, () => void submitText())}
          />
          <div className="row-between">
            <span className="muted small">{PASTE_FOOTNOTE}</span>
            <button
              type="button"
              className="btn btn-primary"
              disabled={actions.textPending || isBlank(text)}
              onClick={() => void submitText()}
            >
              {actions.textPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
              <span>Add text</span>
            </button>
          </div>
        </div>
      )}

      {actions.busy && (
        <p className="source-indexing muted small" role="status">
          <Loader2 size={14} className="spin" aria-hidden="true" /> {INDEXING_LINE}
        </p>
      )}

      {list.length === 0 ? (
        <p className="source-empty muted small">{texts.empty}</p>
      ) : (
        <ul className="source-list">
          {list.map((source) => {
            const kind = iconForKind(source.kind);
            const Icon = ICONS[kind];
            return (
              <li key={source.id} className="source-row" data-testid="source-row">
                <Icon size={16} aria-hidden="true" data-icon={kind} className="source-icon" />
                <span className="source-name" title={source.name}>
                  {source.name}
                </span>
                <span className="muted small source-chunks">{chunkLabel(source.chunk_count)}</span>
                <button
                  type="button"
                  className="icon-btn source-delete"
                  aria-label={`Delete ${source.name}`}
                  onClick={() => void actions.remove(source.id)}
                >
                  <Trash2 size={15} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
