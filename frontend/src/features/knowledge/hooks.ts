// The cached source list of a scope and the section's four actions, each with its own pending flag.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import { openPaths } from "../../bridge/dialogs";
import {
  addKnowledgeFile,
  addKnowledgeText,
  addKnowledgeUrl,
  deleteKnowledgeSource,
  listKnowledgeSources,
  type KnowledgeScope,
  type KnowledgeSource,
} from "../../bridge/knowledge";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { AI_MODELS_KEY } from "../ai-model/hooks";
import { addedMessage, DOCUMENT_FILTER, FAILURE_PREFIX, isBlank, sourcesKey, splitAddresses } from "./model";

export function useKnowledgeSources(scope: KnowledgeScope) {
  return useQuery({ queryKey: sourcesKey(scope), queryFn: () => listKnowledgeSources(scope) });
}

export function useSourceActions(scope: KnowledgeScope) {
  const queryClient = useQueryClient();
  const [filePending, setFilePending] = useState(false);
  const [urlPending, setUrlPending] = useState(false);
  const [textPending, setTextPending] = useState(false);
  const [deletePending, setDeletePending] = useState(false);

  const reload = useCallback(
    () => queryClient.invalidateQueries({ queryKey: sourcesKey(scope) }),
    [queryClient, scope],
  );

  /** One add: a success notification and a reload, or the failure's notification; true when it added. */
  const addOne = useCallback(
    async (add: () => Promise<KnowledgeSource>, prefix: string): Promise<boolean> => {
      try {
        const source = await add();
        notify.success(addedMessage(source));
        // The first add downloaded the embedding model: the catalogue's word on it is out of date.
        void queryClient.invalidateQueries({ queryKey: AI_MODELS_KEY });
        await reload();
        return true;
      } catch (err) {
        notify.error(prefix + errorText(err));
        return false;
      }
    },
    [queryClient, reload],
  );

  const addFiles = useCallback(async () => {
    const paths = await openPaths({ filters: [DOCUMENT_FILTER] });
    if (paths.length === 0) return;
    setFilePending(true);
    try {
      for (const path of paths) await addOne(() => addKnowledgeFile(path, scope), FAILURE_PREFIX.file);
    } finally {
      setFilePending(false);
    }
  }, [addOne, scope]);

  /** The addresses that were not added, one a line, so the caller keeps them in the box (all of them when it held none). */
  const addUrls = useCallback(
    async (text: string): Promise<string> => {
      const addresses = splitAddresses(text);
      if (addresses.length === 0) return text;
      const failed: string[] = [];
      setUrlPending(true);
      try {
        for (const url of addresses)
          if (!(await addOne(() => addKnowledgeUrl(url, scope), FAILURE_PREFIX.url))) failed.push(url);
      } finally {
        setUrlPending(false);
      }
      return failed.join("\n");
    },
    [addOne, scope],
  );

  /** True when the text was added, so the caller empties and closes the panel. */
  const addText = useCallback(
    async (title: string, text: string): Promise<boolean> => {
      if (isBlank(text)) return false;
      setTextPending(true);
      try {
        return await addOne(() => addKnowledgeText(title, text, scope), FAILURE_PREFIX.text);
      } finally {
        setTextPending(false);
      }
    },
    [addOne, scope],
  );

  const remove = useCallback(
    async (sourceId: string) => {
      setDeletePending(true);
      try {
        await deleteKnowledgeSource(sourceId);
        await reload();
      } catch (err) {
        notify.error(FAILURE_PREFIX.delete + errorText(err));
      } finally {
        setDeletePending(false);
      }
    },
    [reload],
  );

  return {
    filePending,
    urlPending,
    textPending,
    deletePending,
    busy: filePending || urlPending || textPending,
    addFiles,
    addUrls,
    addText,
    remove,
  };
}
