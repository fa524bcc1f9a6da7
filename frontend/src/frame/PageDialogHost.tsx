// Browser mode answers message boxes and file pickers on the page itself: an in-page chooser stands in for the
// system's picker.
import * as Dialog from "@radix-ui/react-dialog";
import { usePageDialogs, type PageDialogRequest } from "../bridge/dialogs";
import { FileChooser } from "./FileChooser";

function Body({ request, close }: { request: PageDialogRequest; close: () => void }) {
  const done = (answer: () => void) => {
    answer();
    close();
  };

  if (request.type === "open" || request.type === "save") {
    return <FileChooser request={request} done={(path) => done(() => request.resolve(path))} />;
  }

  return (
    <div>
      <Dialog.Title className="dialog-title">{request.title ?? "Quorvel"}</Dialog.Title>
      <Dialog.Description className="dialog-text">{request.message}</Dialog.Description>
      <div className="dialog-actions">
        {request.type === "message" ? (
          <button
            type="button"
            className="btn btn-primary"
            autoFocus
            onClick={() => done(() => request.resolve(null))}
          >
            OK
          </button>
        ) : (
          <>
            <button type="button" className="btn" onClick={() => done(() => request.resolve(false))}>
              {request.type === "ask" ? "No" : "Cancel"}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              autoFocus
              onClick={() => done(() => request.resolve(true))}
            >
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
