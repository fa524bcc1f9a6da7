// Wrappers of the knowledge-base commands: listing, adding and deleting the sources of one scope.
import { invoke } from "./index";

export type KnowledgeScope = "assistant" | "coach";

/** One source of the knowledge base as the back end lists it. */
export interface KnowledgeSource {
  id: string;
  name: string;
  kind: string;
  location: string | null;
  chunk_count: number;
  created_at: number;
  scope: KnowledgeScope;
}

export function listKnowledgeSources(scope: KnowledgeScope): Promise<KnowledgeSource[]> {
  return invoke("list_knowledge_sources", { scope });
}

export function addKnowledgeFile(filePath: string, scope: KnowledgeScope): Promise<KnowledgeSource> {
  return invoke("add_knowledge_file", { filePath, scope });
}

export function addKnowledgeUrl(url: string, scope: KnowledgeScope): Promise<KnowledgeSource> {
  return invoke("add_knowledge_url", { url, scope });
}

export function addKnowledgeText(
  name: string,
  text: string,
  scope: KnowledgeScope,
): Promise<KnowledgeSource> {
  return invoke("add_knowledge_text", { name, text, scope });
}

export function deleteKnowledgeSource(sourceId: string): Promise<null> {
  return invoke("delete_knowledge_source", { sourceId });
}
