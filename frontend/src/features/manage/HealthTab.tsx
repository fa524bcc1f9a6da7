// The Org Health tab: the four org-wide audits at once, their headline figures side by side, and the
// model's verdict over all four, asked for by itself after every check when a chat model is ready.
import { CheckCircle2, Sparkles } from "lucide-react";
import { useRef } from "react";
import { checkOrgHealth, narrateOrgHealth, type OrgHealthResults } from "../../bridge/admin-health";
import { Markdown } from "../../ui/Markdown";
import { Busy, EmptyText, OrgChoice, RunButton, Warning } from "./AuditParts";
import {
  HEALTH_TEXTS,
  type HealthHeadline,
  healthFigures,
  healthHeadline,
  healthSkipped,
} from "./health-model";
import { useAuditRun, useChatModelReady, useOrgChoice } from "./hooks";
import "./health.css";

export function HealthTab() {
  const audit = useAuditRun<OrgHealthResults>(HEALTH_TEXTS.failed);
  const org = useOrgChoice(audit.clear);
  const ready = useChatModelReady();
  // Read when the check answers, which may be after the model check has.
  const readyNow = useRef(ready);
  readyNow.current = ready;
  const r = audit.result;
  const busy = audit.running || audit.summarising;

  const check = async () => {
    const shown = await audit.run(() => checkOrgHealth(org.connectionId));
    if (shown && readyNow.current) await audit.summarise(narrateOrgHealth);
  };

  return (
    <div className="audit">
      <div className="audit-tools card">
        <OrgChoice connections={org.connections} value={org.connectionId} onChoose={org.choose} />
        <RunButton
          label={r === null ? HEALTH_TEXTS.run : HEALTH_TEXTS.rerun}
          shown={false}
          running={busy}
          disabled={org.connectionId === ""}
          onRun={() => void check()}
        />
        <span className="audit-caption muted small">{HEALTH_TEXTS.caption}</span>
      </div>
      {r === null ? (
        busy ? (
          <Busy text={HEALTH_TEXTS.running} />
        ) : (
          <EmptyText text={HEALTH_TEXTS.before} />
        )
      ) : (
        <>
          <Headline
            line={healthHeadline(r, {
              summary: audit.summary,
              summarising: audit.summarising,
              modelReady: ready,
            })}
          />
          <div className="health-figures">
            {healthFigures(r).map((f) => (
              <section key={f.caption} className="health-figure card" aria-label={f.caption}>
                <span className="health-caption muted">{f.caption}</span>
                <span className="health-number">{f.figure}</span>
                <span className="muted small">{f.detail}</span>
              </section>
            ))}
          </div>
          <Warning text={healthSkipped(r)} />
        </>
      )}
    </div>
  );
}

function Headline({ line }: { line: HealthHeadline }) {
  switch (line.kind) {
    case "summary":
      return (
        <section className="health-summary card" aria-label="Health summary">
          <Sparkles size={18} className="health-sparkle" aria-hidden="true" />
          <Markdown text={line.text} />
        </section>
      );
    case "writing":
      return <Busy text={HEALTH_TEXTS.summarising} />;
    case "healthy":
      return (
        <p className="audit-summary-text">
          <CheckCircle2 size={16} className="audit-ok" aria-label="No findings" />
          {HEALTH_TEXTS.healthy}
        </p>
      );
    case "no-model":
      return <p className="health-note muted">{HEALTH_TEXTS.noModel}</p>;
    case "none":
      return null;
  }
}
