// The cached thread lists and messages of both chat screens, and the thread actions with their
// notifications.
import { type QueryClient, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import {
  appendMessage,
  type ChatThread,
  createThread,
  deleteThread,
  listMessages,
  listThreads,
  type NewMessage,
  renameThread,
  setThreadPools,
  type ThreadKind,
} from "../../bridge/assistant";
import { errorText } from "../../lib/errors";
import { showErrorNotification } from "../../lib/notify";

export const threadsKey = (kind: ThreadKind) => ["chat_threads", kind] as const;
export const messagesKey = (threadId: string) => ["chat_messages", threadId] as const;

export function useThreads(kind: ThreadKind) {
  return useQuery({ queryKey: threadsKey(kind), queryFn: () => listThreads(kind) });
}

export function useMessages(threadId: string | null) {
  return useQuery({
    queryKey: messagesKey(threadId ?? ""),
    queryFn: () => listMessages(threadId!),
    enabled: threadId !== null,
  });
}

/** Both kinds' lists, read afresh (a count of what a delete takes must not come from a stale list). */
export function freshThreads(queryClient: QueryClient): Promise<ChatThread[]> {
  const kinds: ThreadKind[] = ["assistant", "coach"];
  return Promise.all(
    kinds.map((kind) =>
      queryClient.fetchQuery({ queryKey: threadsKey(kind), queryFn: () => listThreads(kind), staleTime: 0 }),
    ),
  ).then((lists) => lists.flat());
}

/**
 * After a pool or connection delete took threads with it: the cached lists and messages are dropped, not
 * only marked stale, so that no screen offers or opens a deleted thread while it asks again.
 */
export async function dropThreadCaches(queryClient: QueryClient): Promise<void> {
  queryClient.removeQueries({ queryKey: ["chat_messages"] });
  await queryClient.resetQueries({ queryKey: ["chat_threads"] });
}

function refreshList(queryClient: QueryClient, kind: ThreadKind) {
  void queryClient.invalidateQueries({ queryKey: threadsKey(kind) });
}

export function useThreadActions(kind: ThreadKind) {
  const queryClient = useQueryClient();

  /** The new thread, or null after its notification. */
  const start = useCallback(
    async (title: string, poolIds: string | null): Promise<ChatThread | null> => {
      try {
        const thread = await createThread(kind, title, poolIds);
        refreshList(queryClient, kind);
        return thread;
      } catch (err) {
        showErrorNotification(`Couldn't start a chat: ${errorText(err)}`);
        return null;
      }
    },
    [kind, queryClient],
  );

  const rename = useCallback(
    async (threadId: string, title: string) => {
      try {
        await renameThread(threadId, title);
      } catch (err) {
        showErrorNotification(`Couldn't rename: ${errorText(err)}`);
      }
      refreshList(queryClient, kind);
    },
    [kind, queryClient],
  );

  /** True when the thread is gone. */
  const remove = useCallback(
    async (threadId: string): Promise<boolean> => {
      try {
        await deleteThread(threadId);
        refreshList(queryClient, kind);
        return true;
      } catch (err) {
        showErrorNotification(`Couldn't delete: ${errorText(err)}`);
        return false;
      }
    },
    [kind, queryClient],
  );

  const setPools = useCallback(
    (threadId: string, poolIds: string | null) => {
      setThreadPools(threadId, poolIds)
        .catch(() => {})
        .finally(() => refreshList(queryClient, "assistant"));
    },
    [queryClient],
  );

  /**
   * Appends without waiting; refreshes the list and that thread's messages afterwards. A turn that could
   * not be stored (its thread deleted meanwhile, say) is said, since it will be gone when the chat is
   * opened again.
   */
  const append = useCallback(
    (threadId: string, message: NewMessage) => {
      appendMessage(threadId, message)
        .catch((err) => showErrorNotification(`Couldn't save this chat: ${errorText(err)}`))
        .finally(() => {
          refreshList(queryClient, kind);
          void queryClient.invalidateQueries({ queryKey: messagesKey(threadId) });
        });
    },
    [kind, queryClient],
  );

  return { start, rename, remove, setPools, append };
}
