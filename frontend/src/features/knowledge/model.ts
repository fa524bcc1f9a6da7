// The Source Material screen's rules and texts: the two sections, how the address box splits, and the
// notifications after each action.
import type { ModelCatalogEntry } from "../../bridge/ai";
import type { KnowledgeScope, KnowledgeSource } from "../../bridge/knowledge";

export interface SectionTexts {
  scope: KnowledgeScope;
  title: string;
  description: string;
  empty: string;
  urlPlaceholder: string;
}

export const SECTIONS: readonly SectionTexts[] = [
  {
    scope: "assistant",
    title: "Assistant material",
    description:
      "Your product and brand docs, pages and notes. When you ask the Assistant to draft outreach, it grounds what it writes in this material.",
    empty:
      "Add your product or brand material (PDF, Word, text, or a web page) so the Assistant can ground its drafts in it.",
    urlPlaceholder: "https://www.example.com/product\nhttps://www.example.com/pricing",
  },
  {
    scope: "coach",
    title: "Coach material",
    description:
      "Your sales playbooks, process docs and manuals. Add these and the Coach stops giving generic advice - it follows your company's own approach, stages and language.",
    empty:
      "Add your sales playbooks, methodology or process docs. Without them the Coach still works, it just gives general sales advice rather than yours.",
    urlPlaceholder:
      "https://intranet.example.com/sales-playbook\nhttps://wiki.example.com/qualification-process",
  },
];

export const URL_NOTE = "One per line - add as many pages as you like.";
export const PASTE_HINT =
  "For a page that won't fetch - a login, a paywall, or a script-heavy site - open it in your browser, copy the text, and paste it here.";
export const TITLE_PLACEHOLDER = "Title (e.g. Acme case study)";
export const TEXT_PLACEHOLDER = "Paste the page text here…";
export const PASTE_FOOTNOTE = "⌘/Ctrl + Enter to add.";
/**
 * Said where material is added while the embedding model is not on this machine yet: what the first add
 * downloads, in the words the add's own failure uses.
 */
export function embeddingModelNote(sizeBytes: number): string {
  const megabytes = Math.round(sizeBytes / 1_000_000);
  return `Adding source material needs the embedding model (about ${megabytes} MB), which is downloaded the first time a source is added.`;
}

export const INDEXING_LINE = "Indexing… (the first time also downloads a small embedding model)";
export const DOCUMENT_FILTER = { name: "Document", extensions: ["pdf", "docx", "txt", "md"] };

export const FAILURE_PREFIX = {
  file: "Couldn't add source: ",
  url: "Couldn't add page: ",
  text: "Couldn't add that text: ",
  delete: "Couldn't delete source: ",
} as const;

/** The addresses of the box: split at runs of white space or commas, empty pieces dropped. */
export function splitAddresses(text: string): string[] {
  return text
    .split(/[\s,]+/u)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

export function addedMessage(source: Pick<KnowledgeSource, "name" | "chunk_count">): string {
  return `Added "${source.name}" (${source.chunk_count} chunks)`;
}

export function chunkLabel(count: number): string {
  return `· ${count} chunks`;
}

export type SourceIcon = "link" | "text" | "document";

export function iconForKind(kind: string): SourceIcon {
  if (kind === "url") return "link";
  if (kind === "text") return "text";
  return "document";
}

export function sourcesKey(scope: KnowledgeScope) {
  return ["knowledge_sources", scope] as const;
}

/** The embedding model's note, or null once its file is on this machine (or the catalogue has none). */
export function embeddingNoteFor(models: readonly ModelCatalogEntry[] | undefined): string | null {
  const model = models?.find((m) => m.kind === "embedding");
  if (!model || model.downloaded) return null;
  return embeddingModelNote(model.approximate_size_bytes);
}
