// Browser mode answers message boxes and file pickers on the page itself: a path field stands in for the picker.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { usePageDialogs, type PageDialogRequest } from "../bridge/dialogs";

function Body({ request, close }: { request: PageDialogRequest; close: () => void }) {
  const [path, setPath] = useState(request.type === "open" || request.type === "save" ? (request.defaultPath ?? "") : "");
  useEffect(() => setPath(request.type === "open" || request.type === "save" ? (request.defaultPath ?? "") : ""), [request]);

  const done = (answer: () => void) => {
    answer();
    close();
  };

  if (request.type === "open" || request.type === "save") {
    const title = request.title ?? (request.type === "save" ? "Save as" : request.directory ? "Choose a folder" : "Choose a file");
    const extensions = (request.filters ?? []).flatMap((f) => f.extensions).map((e) => `.${e}`);
    return (
      <form
        onSubmit={(ev) => {
          ev.preventDefault();
          const value = path.trim();
          if (value !== "") done(() => request.resolve(value));
        }}
      >
        <Dialog.Title className="dialog-title">{title}</Dialog.Title>
        <Dialog.Description className="dialog-text">
          Type the full path of the {request.directory ? "folder" : "file"} on this machine
          {extensions.length > 0 ? ` (${extensions.join(", ")})` : ""}.
        </Dialog.Description>
        <input
          className="input"
          autoFocus
          spellCheck={false}
          value={path}
          aria-label="Path"
          placeholder={request.directory ? "/home/me/Documents" : "/home/me/Documents/file"}
          onChange={(ev) => setPath(ev.target.value)}
        />
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => done(() => request.resolve(null))}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={path.trim() === ""}>
            {request.type === "save" ? "Save" : "Open"}
          </button>
        </div>
      </form>
    );
  }

  return (
    <div>
      <Dialog.Title className="dialog-title">{request.title ?? "Quorvel"}</Dialog.Title>
      <Dialog.Description className="dialog-text">{request.message}</Dialog.Description>
      <div className="dialog-actions">
        {request.type === "message" ? (
          <button type="button" className="btn btn-primary" autoFocus onClick={() => done(() => request.resolve(null))}>
            OK
          </button>
        ) : (
          <>
            <button type="button" className="btn" onClick={() => done(() => request.resolve(false))}>
              {request.type === "ask" ? "No" : "Cancel"}
            </button>
            <button type="button" className="btn btn-primary" autoFocus onClick={() => done(() => request.resolve(true))}>
              {request.type === "ask" ? "Yes" : "OK"}
            </button>
          </>
        )}
      </div>
    </div>
  );
}

function cancelValue(request: PageDialogRequest): void {
  if (request.type === "message") request.resolve(null);
  else if (request.type === "ask" || request.type === "confirm") request.resolve(false);
  else request.resolve(null);
}

export function PageDialogHost() {
  const request = usePageDialogs((s) => s.queue[0]);
  const answer = usePageDialogs((s) => s.answer);
  if (!request) return null;
  return (
    <Dialog.Root
      open
      onOpenChange={(open) => {
        if (!open) {
          cancelValue(request);
          answer(request.id);
        }
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog">
          <Body key={request.id} request={request} close={() => answer(request.id)} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
