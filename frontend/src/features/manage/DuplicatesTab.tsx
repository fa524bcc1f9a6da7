// The Duplicates tab: the values of one field that several records of an object share, one group at a
// time opened to its records (how complete and how recent each is), and the model's advice on which of
// them to keep as the master.
import { useQuery } from "@tanstack/react-query";
import { ChevronRight, Loader2, Sparkles } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  type DuplicateGroup,
  type DuplicateGroupDetail,
  type DuplicateScanResult,
  detectDuplicates,
  inspectDuplicateGroup,
  narrateDuplicateMerge,
} from "../../bridge/admin-hygiene";
import { errorText } from "../../lib/errors";
import { showErrorNotification } from "../../lib/notify";
import { Markdown } from "../../ui/Markdown";
import { useDescribe } from "../data/hooks";
import { ObjectAuditFrame } from "./AuditFrame";
import { SummaryLine } from "./AuditParts";
import {
  checkFields,
  countTone,
  defaultCheckField,
  DUPLICATE_TEXTS,
  duplicateSummary,
  recordCells,
  valueHeading,
} from "./duplicates-model";
import { grouped } from "./format";
import { useAuditRun, useChatModelReady, useObjectChoice } from "./hooks";
import "./hygiene.css";

/** How long an inspected group's records are reused before they are asked for again. */
const INSPECTION_FRESH_MS = 60_000;

interface Scope {
  connectionId: string;
  objectName: string;
  fieldName: string;
}

/** A scan's result with the scope it was run in: its groups are inspected there, whatever is chosen now. */
interface Scanned {
  result: DuplicateScanResult;
  scope: Scope;
}

export function DuplicatesTab() {
  const audit = useAuditRun<Scanned>(DUPLICATE_TEXTS.failed);
  // The field the user picked; until then the object's own default check field.
  const [pickedField, setPickedField] = useState<string | null>(null);
  // Another object starts again from the default check field.
  const choice = useObjectChoice(audit.clear, () => setPickedField(null));
  const { org, objectName } = choice;
  const describe = useDescribe(org.connectionId, objectName);
  const fieldName = pickedField ?? defaultCheckField(describe.data?.fields ?? []);
  const fields = checkFields(describe.data?.fields ?? [], fieldName);
  // Asked up front, so the advice button is there as soon as a group's records are.
  const ready = useChatModelReady();
  const shown = audit.result;

  const chooseField = (name: string) => {
    if (name === fieldName) return;
    setPickedField(name);
    audit.clear();
  };
  const scan = () => {
    const scope = { connectionId: org.connectionId, objectName, fieldName };
    void audit.run(async () => ({
      result: await detectDuplicates(scope.connectionId, scope.objectName, scope.fieldName),
      scope,
    }));
  };

  return (
    <ObjectAuditFrame
      audit={audit}
      texts={DUPLICATE_TEXTS}
      choice={choice}
      more={
        <label className="picker-field">
          <span className="picker-label">{DUPLICATE_TEXTS.field}</span>
          <select
            className="select select-sm hygiene-field-select"
            aria-label={DUPLICATE_TEXTS.field}
            value={fieldName}
            disabled={objectName === ""}
            onChange={(ev) => chooseField(ev.target.value)}
          >
            {fields.map((f) => (
              <option key={f.name} value={f.name}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
      }
      canRun={fieldName !== ""}
      onRun={scan}
    >
      {shown && <Groups result={shown.result} scope={shown.scope} ready={ready} />}
    </ObjectAuditFrame>
  );
}

function Groups({ result, scope, ready }: { result: DuplicateScanResult; scope: Scope; ready: boolean }) {
  // The expanded group belongs to the result it was opened in, so a new scan starts with all collapsed.
  const [expanded, setExpanded] = useState<{ of: DuplicateScanResult; index: number } | null>(null);
  const openIndex = expanded?.of === result ? expanded.index : null;
  const summary = duplicateSummary(result);
  const toggle = (index: number) => setExpanded(openIndex === index ? null : { of: result, index });

  return (
    <>
      <SummaryLine clean={summary.clean} text={summary.text} />
      {result.groups.length > 0 && (
        <div className="card hygiene-table-card">
          <table className="audit-table" aria-label="Duplicate values">
            <thead>
              <tr>
                <th>{valueHeading(result)}</th>
                <th className="num">Records</th>
              </tr>
            </thead>
            <tbody>
              {result.groups.map((g, i) => (
                <GroupRows
                  key={`${i}:${g.value}`}
                  group={g}
                  scope={scope}
                  ready={ready}
                  open={openIndex === i}
                  onToggle={() => toggle(i)}
                />
              ))}
            </tbody>
          </table>
        </div>
      )}
    </>
  );
}

function GroupRows({
  group,
  scope,
  ready,
  open,
  onToggle,
}: {
  group: DuplicateGroup;
  scope: Scope;
  /** A chat model is loaded, so the merge advice can be asked for. */
  ready: boolean;
  open: boolean;
  onToggle: () => void;
}) {
  return (
    <>
      <tr className={open ? "dup-row open" : "dup-row"}>
        <td>
          <button type="button" className="dup-toggle" aria-expanded={open} onClick={onToggle}>
            <ChevronRight size={14} className={open ? "chevron open" : "chevron"} aria-hidden="true" />
            <span className="dup-value">{group.value}</span>
          </button>
        </td>
        <td className="num">
          <span className={`dup-count tone-${countTone(group.count)}`}>{grouped(group.count)}</span>
        </td>
      </tr>
      {open && (
        <tr className="dup-detail-row">
          <td colSpan={2}>
            <GroupDetail scope={scope} value={group.value} ready={ready} />
          </td>
        </tr>
      )}
    </>
  );
}

function GroupDetail({ scope, value, ready }: { scope: Scope; value: string; ready: boolean }) {
  const { connectionId, objectName, fieldName } = scope;
  const detail = useQuery({
    queryKey: ["duplicate_group", connectionId, objectName, fieldName, value],
    queryFn: () => inspectDuplicateGroup(connectionId, objectName, fieldName, value),
    staleTime: INSPECTION_FRESH_MS,
    retry: false,
    // The advice speaks of the records shown: they change only when the group is opened again.
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  if (detail.isPending) return <p className="muted small">{DUPLICATE_TEXTS.loading}</p>;
  if (detail.isError) {
    return (
      <p className="audit-error small">
        {DUPLICATE_TEXTS.loadFailed}
        {errorText(detail.error)}
      </p>
    );
  }
  const d = detail.data;
  // The group was found by the scan, but its records may have changed since.
  if (d.records.length === 0) return <p className="muted small">{DUPLICATE_TEXTS.noRecords}</p>;
  return (
    <div className="dup-detail">
      <table className="audit-table dup-records" aria-label={`Records sharing ${value}`}>
        <thead>
          <tr>
            <th className="num">#</th>
            <th>Name</th>
            <th className="num">Complete</th>
            <th>Created</th>
            <th>Modified</th>
            <th>Last activity</th>
          </tr>
        </thead>
        <tbody>
          {d.records.map((rec, i) => {
            const cells = recordCells(rec, d.field_count);
            return (
              <tr key={rec.id === "" ? `#${i}` : rec.id}>
                <td className="num">{i + 1}</td>
                <td>{rec.name}</td>
                <td className="num">{cells.complete}</td>
                <td>{cells.created}</td>
                <td>{cells.modified}</td>
                <td>{cells.activity}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {ready && d.records.length >= 2 && <MergeAdvice detail={d} />}
    </div>
  );
}

/** The model's advice on the records shown; it goes with the group when the group is collapsed. */
function MergeAdvice({ detail }: { detail: DuplicateGroupDetail }) {
  const [advice, setAdvice] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const ask = async () => {
    setAsking(true);
    try {
      const text = await narrateDuplicateMerge(detail);
      if (alive.current) setAdvice(text);
    } catch (err) {
      if (alive.current) showErrorNotification(`${DUPLICATE_TEXTS.adviceFailed}${errorText(err)}`);
    } finally {
      if (alive.current) setAsking(false);
    }
  };

  return (
    <div className="dup-advice">
      <button type="button" className="btn btn-sm" disabled={asking} onClick={() => void ask()}>
        {asking ? (
          <Loader2 size={14} className="spin" aria-hidden="true" />
        ) : (
          <Sparkles size={14} aria-hidden="true" />
        )}
        {advice === null ? DUPLICATE_TEXTS.advise : DUPLICATE_TEXTS.readvise}
      </button>
      {advice !== null && (
        <section className="audit-band card" aria-label="Merge advice">
          <Markdown text={advice} />
        </section>
      )}
    </div>
  );
}
