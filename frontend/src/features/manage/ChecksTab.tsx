// The Data Quality and Referential Gaps tabs: one run over the chosen org, a summary line, the model's
// recommendation on request, and one table row per finding with its examples.
import type { CheckFinding } from "../../bridge/admin";
import {
  analyseDataQuality,
  analyseReferentialGaps,
  narrateDataQuality,
  narrateReferentialGaps,
} from "../../bridge/admin";
import { AuditFrame } from "./AuditFrame";
import { OrgChoice } from "./AuditParts";
import {
  type CheckOutcome,
  type CheckTexts,
  checkSkipped,
  checkSummary,
  GAPS_TEXTS,
  gapsOutcome,
  QUALITY_TEXTS,
  qualityOutcome,
} from "./checks-model";
import { examples, grouped } from "./format";
import { useAuditRun, useChatModelReady, useOrgChoice } from "./hooks";

function ChecksTab<R>({
  texts,
  analyse,
  narrate,
  outcome,
}: {
  texts: CheckTexts;
  analyse: (connectionId: string) => Promise<R>;
  narrate: (result: R) => Promise<string>;
  outcome: (result: R) => CheckOutcome;
}) {
  const audit = useAuditRun<R>(texts.failed);
  const org = useOrgChoice(audit.clear);
  const ready = useChatModelReady();
  const o = audit.result === null ? null : outcome(audit.result);

  return (
    <AuditFrame
      audit={audit}
      texts={texts}
      choices={<OrgChoice connections={org.connections} value={org.connectionId} onChoose={org.choose} />}
      disabled={org.connectionId === ""}
      onRun={() => void audit.run(() => analyse(org.connectionId))}
      summary={
        o && {
          ...checkSummary(o, texts),
          offered: o.findings.length > 0 && ready,
          onSummarise: () => void audit.summarise(narrate),
          skipped: checkSkipped(o, texts),
        }
      }
    >
      {o && o.findings.length > 0 && <FindingsTable column={texts.column} findings={o.findings} />}
    </AuditFrame>
  );
}

function FindingsTable({ column, findings }: { column: string; findings: CheckFinding[] }) {
  return (
    <table className="audit-table">
      <thead>
        <tr>
          <th>{column}</th>
          <th className="num">Records</th>
          <th>Examples</th>
        </tr>
      </thead>
      <tbody>
        {findings.map((f, i) => (
          <tr key={`${i}:${f.kind}`}>
            <td>{f.label}</td>
            <td className="num">{grouped(f.record_count)}</td>
            <td className="audit-examples">{examples(f.samples)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function DataQualityTab() {
  return (
    <ChecksTab
      texts={QUALITY_TEXTS}
      analyse={analyseDataQuality}
      narrate={narrateDataQuality}
      outcome={qualityOutcome}
    />
  );
}

export function ReferentialGapsTab() {
  return (
    <ChecksTab
      texts={GAPS_TEXTS}
      analyse={analyseReferentialGaps}
      narrate={narrateReferentialGaps}
      outcome={gapsOutcome}
    />
  );
}
