// The Unused Fields tab: how often each field of one object is filled in a sample of its records, least
// filled first, with chips and a text filter to narrow the list and a recommendation beside each field.
import { CheckCircle2, TriangleAlert } from "lucide-react";
import { useState } from "react";
import {
  analyseFieldPopulation,
  type FieldPopulation,
  type FieldPopulationResult,
} from "../../bridge/admin-hygiene";
import { ObjectAuditFrame } from "./AuditFrame";
import { SummaryLine } from "./AuditParts";
import {
  barWidth,
  chipCount,
  FIELD_CHIPS,
  type FieldChip,
  FIELDS_TEXTS,
  fieldsSummary,
  populatedText,
  rateText,
  rateTone,
  recommendation,
  shownFields,
} from "./fields-model";
import { useAuditRun, useObjectChoice } from "./hooks";
import "./hygiene.css";

export function FieldsTab() {
  const audit = useAuditRun<FieldPopulationResult>(FIELDS_TEXTS.failed);
  const choice = useObjectChoice(audit.clear);
  const { org, objectName } = choice;
  const r = audit.result;

  return (
    <ObjectAuditFrame
      audit={audit}
      texts={FIELDS_TEXTS}
      choice={choice}
      onRun={() => void audit.run(() => analyseFieldPopulation(org.connectionId, objectName))}
    >
      {r && <Population result={r} />}
    </ObjectAuditFrame>
  );
}

function Population({ result }: { result: FieldPopulationResult }) {
  // The chip belongs to the result it was chosen for, so a new result starts on "All".
  const [picked, setPicked] = useState<{ of: FieldPopulationResult; chip: FieldChip } | null>(null);
  const chip = picked?.of === result ? picked.chip : "all";
  const [text, setText] = useState("");
  const rows = shownFields(result.fields, chip, text);

  return (
    <>
      <SummaryLine clean={false} text={fieldsSummary(result)} />
      <div className="hygiene-filters">
        <div className="hygiene-chips" role="group" aria-label="Show fields">
          {FIELD_CHIPS.map((c) => (
            <button
              key={c.id}
              type="button"
              className={`hygiene-chip${chip === c.id ? " on" : ""}`}
              aria-pressed={chip === c.id}
              onClick={() => setPicked({ of: result, chip: c.id })}
            >
              {c.label} <span className="hygiene-chip-count">{chipCount(result.fields, c.id)}</span>
            </button>
          ))}
        </div>
        <input
          className="input input-sm hygiene-search"
          type="search"
          placeholder={FIELDS_TEXTS.search}
          aria-label={FIELDS_TEXTS.search}
          value={text}
          onChange={(ev) => setText(ev.target.value)}
        />
      </div>
      <div className="card hygiene-table-card">
        <table className="audit-table" aria-label="Field population">
          <thead>
            <tr>
              <th>Field</th>
              <th>Type</th>
              <th className="num">Populated</th>
              <th>Rate</th>
              <th>Recommendation</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((f) => (
              <FieldRow key={f.name} field={f} />
            ))}
          </tbody>
        </table>
        {rows.length === 0 && <p className="muted small hygiene-none">No fields match.</p>}
      </div>
    </>
  );
}

function FieldRow({ field: f }: { field: FieldPopulation }) {
  const tone = rateTone(f.population_pct);
  const advice = recommendation(f);
  return (
    <tr className={`rate-row-${tone}`}>
      <td>
        <div>{f.label}</div>
        <div className="muted small mono">{f.name}</div>
      </td>
      <td className="mono small">{f.field_type}</td>
      <td className="num">{populatedText(f)}</td>
      <td>
        <div className="rate-cell">
          <span className="rate-track" aria-hidden="true">
            <span
              className={`rate-bar rate-bar-${tone}`}
              style={{ width: `${barWidth(f.population_pct)}%` }}
            />
          </span>
          <span className={`rate-text rate-text-${tone}`}>{rateText(f.population_pct)}</span>
        </div>
      </td>
      <td>
        {advice?.warn === true && (
          <span className="advice advice-warn">
            <TriangleAlert size={14} aria-hidden="true" />
            {advice.text}
          </span>
        )}
        {advice?.warn === false && (
          <span className="advice advice-ok">
            <CheckCircle2 size={14} aria-hidden="true" />
            {advice.text}
          </span>
        )}
      </td>
    </tr>
  );
}
