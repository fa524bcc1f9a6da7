// Browser mode's stand-in for the system's file chooser: browse the folders of this machine (files filtered by
// the dialog's extensions), or type a path; a save that names an existing file asks before replacing it.
import * as Dialog from "@radix-ui/react-dialog";
import { ArrowUp, File, Folder, Loader2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import type { PageDialogRequest } from "../bridge/dialogs";
import { listFolder, type FolderListing } from "../bridge/files";
import { errorText } from "../lib/errors";
import {
  baseName,
  folderOf,
  joinPath,
  replaceQuestion,
  resolveTyped,
  shownEntries,
  sizeText,
  startFolder,
} from "./file-chooser-model";

type PickerRequest = Extract<PageDialogRequest, { type: "open" | "save" }>;

export function FileChooser({
  request,
  done,
}: {
  request: PickerRequest;
  done: (answer: string | null) => void;
}) {
  const save = request.type === "save";
  const [path, setPath] = useState(request.defaultPath ?? "");
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [loading, setLoading] = useState(true);
  const [problem, setProblem] = useState<string | null>(null);
  const [replacing, setReplacing] = useState<string | null>(null);

  const browse = useCallback(function go(folder?: string, fallBackHome = false) {
    setLoading(true);
    listFolder(folder)
      .then((answer) => {
        setListing(answer);
        setProblem(null);
      })
      .catch((err) => {
        if (fallBackHome) go(undefined);
        else setProblem(errorText(err));
      })
      .finally(() => setLoading(false));
  }, []);
  useEffect(() => {
    const start = startFolder(request.defaultPath);
    if (start !== undefined || !save) return browse(start, true);
    // A save named without a folder lands in Documents, as the back end writes a bare name there.
    listFolder()
      .then((homeListing) => browse(joinPath(homeListing.path, "Documents"), true))
      .catch(() => browse(undefined));
  }, [request, save, browse]);

  const folder = listing?.path ?? null;
  const entries = listing ? shownEntries(listing.entries, request.filters, request.directory ?? false) : [];
  const extensions = (request.filters ?? []).flatMap((f) => f.extensions).map((e) => `.${e}`);
  const title = request.title ?? (save ? "Save as" : request.directory ? "Choose a folder" : "Choose a file");

  const submit = async () => {
    const chosen = resolveTyped(path, folder) || (request.directory ? (folder ?? "") : "");
    if (chosen === "") return;
    if (!save) return done(chosen);
    // A save never replaces a file without asking.
    try {
      const around = await listFolder(folderOf(chosen));
      const existing = around.entries.find((e) => e.name === baseName(chosen));
      if (existing?.dir) return setProblem(`${baseName(chosen)} is a folder`);
      if (existing) return setReplacing(chosen);
    } catch {
      // The folder cannot be listed: the write itself will say why it fails.
    }
    done(chosen);
  };

  if (replacing !== null) {
    return (
      <div>
        <Dialog.Title className="dialog-title">{replaceQuestion(replacing)}</Dialog.Title>
        <Dialog.Description className="dialog-text">
          A file with that name already exists in {folderOf(replacing)}. Replacing it overwrites what it
          holds.
        </Dialog.Description>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => setReplacing(null)}>
            Cancel
          </button>
          <button type="button" className="btn btn-danger" autoFocus onClick={() => done(replacing)}>
            Replace
          </button>
        </div>
      </div>
    );
  }

  return (
    <form
      className="file-chooser"
      onSubmit={(ev) => {
        ev.preventDefault();
        void submit();
      }}
    >
      <Dialog.Title className="dialog-title">{title}</Dialog.Title>
      <Dialog.Description className="dialog-text">
        Pick a {request.directory ? "folder" : "file"} on this machine, or type its path
        {extensions.length > 0 ? ` (${extensions.join(", ")})` : ""}.
      </Dialog.Description>
      <div className="chooser-bar">
        <button
          type="button"
          className="btn btn-sm"
          aria-label="Up one folder"
          disabled={!listing?.parent}
          onClick={() => listing?.parent && browse(listing.parent)}
        >
          <ArrowUp size={14} aria-hidden="true" />
        </button>
        <span className="mono small chooser-folder" data-testid="chooser-folder">
          {folder ?? ""}
        </span>
        {loading ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
      </div>
      <ul className="chooser-list" aria-label="Files">
        {entries.map((e) => (
          <li key={e.name}>
            <button
              type="button"
              className="chooser-entry"
              onClick={() =>
                e.dir ? browse(joinPath(folder ?? "/", e.name)) : setPath(joinPath(folder ?? "/", e.name))
              }
              onDoubleClick={() => {
                if (e.dir) return;
                const picked = joinPath(folder ?? "/", e.name);
                // The entry is there: a save asks before replacing it, as a typed name does.
                if (save) setReplacing(picked);
                else done(picked);
              }}
            >
              {e.dir ? <Folder size={14} aria-hidden="true" /> : <File size={14} aria-hidden="true" />}
              <span className="chooser-name">{e.name}</span>
              <span className="muted small">{sizeText(e.size)}</span>
            </button>
          </li>
        ))}
        {listing && entries.length === 0 ? (
          <li className="muted small chooser-empty">Nothing to pick here</li>
        ) : null}
      </ul>
      {problem ? (
        <p className="small text-destructive" role="alert">
          {problem}
        </p>
      ) : null}
      <input
        className="input"
        autoFocus
        spellCheck={false}
        value={path}
        aria-label="Path"
        placeholder={
          request.directory
            ? "/home/me/Documents"
            : save
              ? "file name, or a full path"
              : "/home/me/Documents/file"
        }
        onChange={(ev) => {
          setPath(ev.target.value);
          setProblem(null);
        }}
      />
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={() => done(null)}>
          Cancel
        </button>
        <button type="submit" className="btn btn-primary" disabled={path.trim() === "" && !request.directory}>
          {save ? "Save" : "Open"}
        </button>
      </div>
    </form>
  );
}
