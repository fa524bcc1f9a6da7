// The frame every audit tab shares: the tools row (the tab's own choices, the run button and a caption),
// the waiting text while a run is under way or the text before the first one, and once a result is
// shown its summary line with the summarise button, the warning of what was skipped and the AI summary,
// then the tab's own tables and dialogs.
import type { ReactNode } from "react";
import { Busy, EmptyText, RunButton, SummariseButton, SummaryBand, SummaryLine, Warning } from "./AuditParts";
import type { AuditRun } from "./hooks";

export interface AuditFrameTexts {
  run: string;
  running: string;
  before: string;
  caption?: string;
}

/** The summary line of a shown result, for the tabs that have one. */
export interface AuditFrameSummary {
  clean: boolean;
  text: string;
  /** Something was found and a chat model is ready. */
  offered: boolean;
  onSummarise: () => void;
  /** What could not be checked, shown as a warning under the line. */
  skipped: string | null;
}

export function AuditFrame({
  audit,
  texts,
  choices,
  offerRerun,
  disabled,
  onRun,
  shown,
  summary,
  children,
}: {
  audit: Pick<AuditRun<unknown>, "running" | "summary" | "summarising">;
  texts: AuditFrameTexts;
  /** The tab's choices, before the run button. */
  choices: ReactNode;
  /** The run button reads "Re-run". */
  offerRerun: boolean;
  disabled: boolean;
  onRun: () => void;
  /** A result is shown; `summary` and `children` are drawn only then. */
  shown: boolean;
  summary?: AuditFrameSummary | null;
  children?: ReactNode;
}) {
  return (
    <div className="audit">
      <div className="audit-tools card">
        {choices}
        <RunButton
          label={texts.run}
          shown={offerRerun}
          running={audit.running}
          disabled={disabled}
          onRun={onRun}
        />
        {texts.caption !== undefined && <span className="audit-caption muted small">{texts.caption}</span>}
      </div>
      {audit.running ? <Busy text={texts.running} /> : !shown ? <EmptyText text={texts.before} /> : null}
      {shown && (
        <>
          {summary && (
            <>
              <SummaryLine clean={summary.clean} text={summary.text}>
                <SummariseButton
                  offered={summary.offered}
                  summarised={audit.summary !== null}
                  summarising={audit.summarising}
                  onSummarise={summary.onSummarise}
                />
              </SummaryLine>
              <Warning text={summary.skipped} />
              <SummaryBand text={audit.summary} />
            </>
          )}
          {children}
        </>
      )}
    </div>
  );
}
