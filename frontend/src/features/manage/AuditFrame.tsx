// The frame every audit tab shares: the tools row (the tab's own choices, the run button and a caption),
// the waiting text while a run is under way or the text before the first one, and once a result is
// shown its summary line with the summarise button, the warning of what was skipped and the AI summary,
// then the tab's own tables and dialogs.
import type { ReactNode } from "react";
import { Busy, EmptyText, RunButton, SummariseButton, SummaryBand, SummaryLine, Warning } from "./AuditParts";
import type { AuditRun, ObjectChoice } from "./hooks";
import { ObjectChoicePicker } from "./OrgObjectPicker";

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
  skipped?: string | null;
}

export interface AuditFrameProps {
  /** A result is shown once the audit has one; `summary` and `children` are drawn only then. */
  audit: Pick<AuditRun<unknown>, "result" | "running" | "summary" | "summarising">;
  texts: AuditFrameTexts;
  /** The tab's choices, before the run button. */
  choices: ReactNode;
  /** Once a result is shown the run button reads "Re-run"; off for tabs that keep the plain label. */
  rerun?: boolean;
  disabled: boolean;
  onRun: () => void;
  summary?: AuditFrameSummary | null;
  children?: ReactNode;
}

export function AuditFrame({
  audit,
  texts,
  choices,
  rerun = true,
  disabled,
  onRun,
  summary,
  children,
}: AuditFrameProps) {
  const shown = audit.result !== null;
  return (
    <div className="audit">
      <div className="audit-tools card">
        {choices}
        <RunButton
          label={texts.run}
          shown={rerun && shown}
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
              <Warning text={summary.skipped ?? null} />
              <SummaryBand text={audit.summary} />
            </>
          )}
          {children}
        </>
      )}
    </div>
  );
}

/**
 * The frame of a tab that audits one object: the org and object picker first, then the tab's own
 * choices; the run waits for an org and an object (and for `canRun`, when the tab needs more).
 */
export function ObjectAuditFrame({
  choice,
  more,
  canRun = true,
  ...frame
}: Omit<AuditFrameProps, "choices" | "rerun" | "disabled"> & {
  choice: ObjectChoice;
  /** The tab's own choices, after the picker. */
  more?: ReactNode;
  canRun?: boolean;
}) {
  return (
    <AuditFrame
      {...frame}
      choices={
        <>
          <ObjectChoicePicker choice={choice} />
          {more}
        </>
      }
      rerun={false}
      disabled={choice.org.connectionId === "" || choice.objectName === "" || !canRun}
    />
  );
}
