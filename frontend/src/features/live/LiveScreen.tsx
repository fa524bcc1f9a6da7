// The Live sheets screen ("Quillet"): pick the live sheet to work on, see whether the office is reachable,
// open a query as a new live workbook, and, for the active sheet, its card and the two panels.
import { useQueryClient } from "@tanstack/react-query";
import { RefreshCw, X } from "lucide-react";
import { useState } from "react";
import { useLocation } from "wouter";
import { excelLiveShow, type LiveLinkEntry } from "../../bridge/live";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { IconButton } from "../../ui/IconButton";
import { AssistantPanel } from "./AssistantPanel";
import { ChangesPanel } from "./ChangesPanel";
import { refetchLiveStatus, setActiveSheet, useActiveLink } from "./hooks";
import {
  CHECK_HOST_AGAIN,
  LEAVE_HOST_MODE,
  hostNote,
  SHOW_IN_HOST,
  displayName,
  fullReviewPath,
  indicator,
  linkLine,
  presentSheets,
  sheetChoiceLabel,
} from "./model";
import { OpenPanel } from "./OpenPanel";
import "./live.css";

const DOT_CLASS = { green: "dot-success", amber: "dot-warning", grey: "dot-muted" } as const;

const keyOf = (l: { workbook: string; sheet: string }) => JSON.stringify([l.workbook, l.sheet]);

function SheetCard({ link, hostNotice }: { link: LiveLinkEntry; hostNotice: string | null }) {
  const [, navigate] = useLocation();
  const show = async () => {
    // Calc has no window to bring forward here: say why instead of doing nothing.
    if (hostNotice) {
      notify.info(hostNotice);
      return;
    }
    try {
      await excelLiveShow(link.workbook, link.sheet);
    } catch (err) {
      notify.error(errorText(err));
    }
  };
  return (
    <section className="card live-card" aria-label="Active live sheet">
      <div>
        <div className="live-card-name">{displayName(link.workbook)}</div>
        <div className="muted small" title={link.soql}>
          {linkLine(link)}
        </div>
      </div>
      <div className="live-actions">
        <button type="button" className="btn" onClick={() => void show()}>
          {SHOW_IN_HOST}
        </button>
        <button
          type="button"
          className="btn"
          title="Open these changes in the full Update CRM review"
          onClick={() => navigate(fullReviewPath(link))}
        >
          Full review
        </button>
        <button type="button" className="btn" title={LEAVE_HOST_MODE} onClick={() => setActiveSheet(null)}>
          Disconnect
        </button>
      </div>
    </section>
  );
}

export function LiveScreen() {
  const queryClient = useQueryClient();
  const { link, notice, status } = useActiveLink(true);
  const [opening, setOpening] = useState(false);
  const present = presentSheets(status.data);
  const failed = status.isError;
  const failure = failed ? errorText(status.error) : null;
  const dot = indicator(status.data, failed);
  const working = !!link && !opening;

  return (
    <div className="screen screen-wide live-screen">
      <header className="screen-head live-header">
        <h1>Quillet</h1>
        <div className="live-header-right">
          {present.length > 0 ? (
            <label className="live-choice">
              <span className="sr-only">Live sheet</span>
              <select
                className="input live-choice-select"
                aria-label="Live sheet"
                value={working && link ? keyOf(link) : ""}
                onChange={(ev) => {
                  const chosen = present.find((p) => keyOf(p) === ev.target.value);
                  if (!chosen) return;
                  setActiveSheet({ workbook: chosen.workbook, sheet: chosen.sheet });
                  setOpening(false);
                }}
              >
                <option value="" disabled>
                  Choose a live sheet…
                </option>
                {present.map((p) => (
                  <option key={keyOf(p)} value={keyOf(p)}>
                    {sheetChoiceLabel(p)}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          {working ? (
            <button type="button" className="btn" onClick={() => setOpening(true)}>
              Open new
            </button>
          ) : null}
          <span className={`live-indicator tone-${dot.tone}`} title={failure ?? undefined}>
            <span className={`dot ${DOT_CLASS[dot.tone]}`} aria-hidden="true" />
            {dot.text}
          </span>
          <button
            type="button"
            className="btn btn-icon"
            aria-label={CHECK_HOST_AGAIN}
            title={CHECK_HOST_AGAIN}
            disabled={status.isFetching}
            onClick={() => refetchLiveStatus(queryClient)}
          >
            <RefreshCw size={14} className={status.isFetching ? "spin" : ""} aria-hidden="true" />
          </button>
        </div>
      </header>

      {failure ? <div className="live-failure">{failure}</div> : null}

      {working && link ? (
        <>
          <SheetCard link={link} hostNotice={hostNote(status.data)} />
          <div className="live-panels">
            <ChangesPanel link={link} />
            <AssistantPanel key={keyOf(link)} link={link} />
          </div>
        </>
      ) : (
        <>
          {notice ? (
            <div className="live-lost" role="status">
              <span>{notice}</span>
              <IconButton
                icon={X}
                label="Forget this workbook"
                className="btn btn-icon"
                onClick={() => setActiveSheet(null)}
              />
            </div>
          ) : null}
          <OpenPanel
            onOpened={() => setOpening(false)}
            onCancel={link ? () => setOpening(false) : null}
            status={status.data}
          />
          {!link && present.length > 0 ? (
            <section className="card live-list" aria-labelledby="live-list-title">
              <h2 id="live-list-title">Open live sheets</h2>
              <ul>
                {present.map((p) => (
                  <li key={keyOf(p)}>
                    <div>
                      <div className="live-card-name">{displayName(p.workbook)}</div>
                      <div className="muted small" title={p.soql}>
                        {linkLine(p)}
                      </div>
                    </div>
                    <button
                      type="button"
                      className="btn"
                      onClick={() => setActiveSheet({ workbook: p.workbook, sheet: p.sheet })}
                    >
                      Work on this sheet
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ) : null}
        </>
      )}
    </div>
  );
}
