// Settings → About: the version, the update panel, the diagnostics to copy or clear, and the way to
// write to support.
import { Copy, Loader2, Mail, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { clearDiagnostics, readDiagnostics } from "../bridge/commands";
import { appVersion, openUrl } from "../bridge/shell";
import { LogoMark } from "../frame/LogoMark";
import { errorText } from "../lib/errors";
import { notify } from "../lib/notify";
import { reportFailure } from "../ui/failure";
import { checkFailureState, updateStatusLine, type UpdateState } from "./update-panel";

export const SUPPORT_ADDRESS = "support@quorvel.app";

export function supportMailto(): string {
  const subject = encodeURIComponent("Quorvel diagnostics");
  const body = encodeURIComponent(
    "Please describe what happened, then paste the copied diagnostics below:\n\n",
  );
  return `mailto:${SUPPORT_ADDRESS}?subject=${subject}&body=${body}`;
}

function Spinner() {
  return <Loader2 size={14} className="spin" aria-hidden="true" />;
}

function UpdatePanel() {
  const [state, setState] = useState<UpdateState>({ kind: "idle" });

  const check = async () => {
    setState({ kind: "checking" });
    try {
      const { checkForUpdate } = await import("../bridge/updater");
      const offer = await checkForUpdate();
      setState(offer ? { kind: "available", version: offer.version } : { kind: "up-to-date" });
    } catch (err) {
      setState(checkFailureState(err));
    }
  };

  const install = async () => {
    setState({ kind: "downloading" });
    try {
      const { checkForUpdate, installUpdate } = await import("../bridge/updater");
      const offer = await checkForUpdate();
      if (!offer) {
        setState({ kind: "up-to-date" });
        return;
      }
      await installUpdate();
      const { restartApp } = await import("../bridge/process");
      await restartApp();
    } catch (err) {
      setState({ kind: "error", message: errorText(err) });
    }
  };

  const busy = state.kind === "checking" || state.kind === "downloading";
  return (
    <section className="card about-block">
      <h3>Software updates</h3>
      <div className="row-between">
        <span className={state.kind === "error" ? "text-destructive" : "muted"} role="status">
          {updateStatusLine(state)}
        </span>
        {state.kind === "available" ? (
          <button type="button" className="btn btn-primary" onClick={() => void install()}>
            Install update
          </button>
        ) : (
          <button type="button" className="btn" disabled={busy} onClick={() => void check()}>
            {busy ? <Spinner /> : null}
            {state.kind === "checking"
              ? "Checking…"
              : state.kind === "downloading"
                ? "Installing…"
                : "Check for updates"}
          </button>
        )}
      </div>
    </section>
  );
}

type DiagnosticsView =
  | { kind: "hidden" }
  | { kind: "loading" }
  | { kind: "shown"; text: string; raw: string }
  // The log cannot be read, or cannot be written (the back end then says why, and nothing is recorded).
  | { kind: "problem"; message: string };

export function DiagnosticsPanel() {
  const [view, setView] = useState<DiagnosticsView>({ kind: "hidden" });

  const load = async () => {
    setView({ kind: "loading" });
    try {
      const raw = await readDiagnostics();
      const text = typeof raw === "string" ? raw : String(raw);
      setView({ kind: "shown", text: text.trim(), raw: text });
    } catch (err) {
      setView({ kind: "problem", message: errorText(err) });
    }
  };

  const copy = async () => {
    if (view.kind !== "shown") return;
    try {
      await navigator.clipboard.writeText(view.raw);
      notify.success("Diagnostics copied to clipboard");
    } catch {
      notify.error("Couldn't copy");
    }
  };

  const clear = async () => {
    try {
      await clearDiagnostics();
      setView({ kind: "shown", text: "", raw: "" });
      notify.success("Diagnostics cleared");
    } catch (err) {
      notify.error(errorText(err));
    }
  };

  const email = () => {
    openUrl(supportMailto()).catch((err: unknown) => reportFailure("Couldn't open your mail program", err));
  };

  return (
    <section className="card about-block">
      <h3>Report a problem</h3>
      <p className="muted">
        Quorvel keeps a diagnostics log on your machine. Nothing is ever sent automatically - review it here
        and choose whether to share it with support.
      </p>
      {view.kind === "problem" ? (
        <>
          <p className="text-destructive" role="alert">
            {view.message}
          </p>
          <div className="button-row">
            <button type="button" className="btn" onClick={() => void load()}>
              Look again
            </button>
            <button type="button" className="btn" onClick={email}>
              <Mail size={14} aria-hidden="true" />
              Email support
            </button>
          </div>
        </>
      ) : view.kind === "shown" ? (
        <>
          {/* biome-ignore lint/a11y/noNoninteractiveTabindex: the log scrolls, and keyboard users scroll it once it has the focus. */}
          <pre className="diag-box" tabIndex={0} aria-label="Diagnostics log">
            {view.text === "" ? "No problems logged." : view.text}
          </pre>
          <div className="button-row">
            <button type="button" className="btn" disabled={view.text === ""} onClick={() => void copy()}>
              <Copy size={14} aria-hidden="true" />
              Copy
            </button>
            <button type="button" className="btn" onClick={email}>
              <Mail size={14} aria-hidden="true" />
              Email support
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void clear()}>
              <Trash2 size={14} aria-hidden="true" />
              Clear
            </button>
          </div>
        </>
      ) : (
        <div className="button-row">
          <button
            type="button"
            className="btn"
            disabled={view.kind === "loading"}
            onClick={() => void load()}
          >
            {view.kind === "loading" ? <Spinner /> : null}
            View diagnostics
          </button>
        </div>
      )}
    </section>
  );
}

function useAppVersion(): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    let live = true;
    appVersion()
      .then((v) => live && setVersion(typeof v === "string" ? v : ""))
      .catch(() => live && setVersion(""));
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export function About() {
  const version = useAppVersion();
  return (
    <div className="about">
      <div className="about-hero">
        <LogoMark size={64} />
        <div>
          <div className="about-name">Quorvel</div>
          <div className="muted">Spreadsheet editing for Salesforce</div>
        </div>
      </div>
      <p className="about-text">
        Query your Salesforce data into xlsx or csv, edit it locally in your spreadsheet of choice, and push
        changes back with a diff preview and per-row validation.
      </p>
      <section className="card about-block">
        <div className="row-between">
          <span>Version</span>
          <span className="mono" aria-label="Version">
            {version || "—"}
          </span>
        </div>
      </section>
      <UpdatePanel />
      <DiagnosticsPanel />
    </div>
  );
}
