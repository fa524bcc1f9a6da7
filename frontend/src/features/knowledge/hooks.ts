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
        await reload();
        return true;
      } catch (err) {
        notify.error(prefix + errorText(err));
        return false;
      }
    },
    [reload],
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

  /** False when the box held no address, so the caller keeps its text. */
  const addUrls = useCallback(
    async (text: string): Promise<boolean> => {
      const addresses = splitAddresses(text);
      if (addresses.length === 0) return false;
      setUrlPending(true);
      try {
        for (const url of addresses) await addOne(() => addKnowledgeUrl(url, scope), FAILURE_PREFIX.url);
      } finally {
        setUrlPending(false);
      }
      return true;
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
