// The column of saved chats beside a conversation: "New chat", the threads most recent first, and
// rename and delete on each; a delete takes the whole conversation, so it asks first.
import { MessageSquarePlus, Pencil, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ChatThread, ThreadKind } from "../../bridge/assistant";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { IconButton } from "../../ui/IconButton";
import { relativeTime } from "../../ui/relative-time";
import { useThreadActions, useThreads } from "./threads";

interface ThreadPanelProps {
  kind: ThreadKind;
  openId: string | null;
  onOpen: (thread: ChatThread) => void;
  onNew: () => void;
  /** Told after a delete succeeded. */
  onDeleted: (threadId: string) => void;
}

/** The question a chat's delete asks, naming the chat. */
function DeleteChat({
  thread,
  onCancel,
  onDelete,
}: {
  thread: ChatThread;
  onCancel: () => void;
  onDelete: () => Promise<void>;
}) {
  const [deleting, setDeleting] = useState(false);
  return (
    <ConfirmDialog
      title="Delete this chat?"
      description={
        <>
          <strong>{thread.title}</strong>
          <span> and every message in it will be deleted. This can't be undone.</span>
        </>
      }
      confirmLabel="Delete chat"
      busy={deleting}
      onCancel={onCancel}
      onConfirm={() => {
        setDeleting(true);
        void onDelete();
      }}
    />
  );
}

/** The rename field: ends once, with the new title or null when the old one stays. */
function ThreadTitle({ thread, onDone }: { thread: ChatThread; onDone: (title: string | null) => void }) {
  const [draft, setDraft] = useState(thread.title);
  const ended = useRef(false);
  const finish = (save: boolean) => {
    if (ended.current) return;
    ended.current = true;
    const title = draft.trim();
    onDone(save && title !== "" && title !== thread.title ? title : null);
  };
  return (
    <input
      className="input thread-rename"
      aria-label="Chat title"
      autoFocus
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        if (e.key === "Escape") finish(false);
      }}
    />
  );
}

export function ThreadPanel({ kind, openId, onOpen, onNew, onDeleted }: ThreadPanelProps) {
  const threads = useThreads(kind);
  const actions = useThreadActions(kind);
  const [editing, setEditing] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<ChatThread | null>(null);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);

  const list = threads.data ?? [];
  return (
    <aside className="thread-panel" aria-label="Saved chats">
      <button type="button" className="btn thread-new" onClick={onNew}>
        <MessageSquarePlus size={15} aria-hidden="true" />
        New chat
      </button>
      {threads.isSuccess && list.length === 0 && (
        <p className="thread-empty">No saved chats yet. Start one and it'll appear here.</p>
      )}
      <ul className="thread-list">
        {list.map((thread) => (
          <li
            key={thread.id}
            className={`thread-item${thread.id === openId ? " open" : ""}`}
            data-testid="thread-item"
          >
            {editing === thread.id ? (
              <ThreadTitle
                thread={thread}
                onDone={(title) => {
                  setEditing(null);
                  if (title !== null) void actions.rename(thread.id, title);
                }}
              />
            ) : (
              <button type="button" className="thread-open" onClick={() => onOpen(thread)}>
                <span className="thread-title">{thread.title}</span>
                <span className="thread-time">{relativeTime(thread.updated_at, now)}</span>
              </button>
            )}
            <span className="thread-actions">
              <IconButton
                icon={Pencil}
                size={13}
                className="btn-icon-plain"
                label="Rename"
                onClick={() => setEditing(thread.id)}
              />
              <IconButton
                icon={Trash2}
                size={13}
                className="btn-icon-plain"
                label="Delete"
                onClick={() => setDeleting(thread)}
              />
            </span>
          </li>
        ))}
      </ul>
      {deleting ? (
        <DeleteChat
          thread={deleting}
          onCancel={() => setDeleting(null)}
          onDelete={async () => {
            const gone = await actions.remove(deleting.id);
            setDeleting(null);
            if (gone) onDeleted(deleting.id);
          }}
        />
      ) : null}
    </aside>
  );
}
