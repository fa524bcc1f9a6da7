// One section of the dashboard editor: its title, one editor per metric, and the buttons that add a metric
// or a formula to it.
import { Plus, Sigma, Trash2 } from "lucide-react";
import type { DashboardConfig, PoolFields } from "../../bridge/dashboard";
import { MetricEditor } from "./MetricEditor";
import { appendMetric, editSection, newFormula, newId, newMetric, removeSection } from "./model";

export function SectionCard({
  config,
  sectionAt,
  fields,
  onChange,
}: {
  /** The whole working copy: a formula may combine metrics of any section. */
  config: DashboardConfig;
  sectionAt: number;
  fields: PoolFields[];
  onChange: (next: DashboardConfig) => void;
}) {
  const section = config.sections[sectionAt];
  if (!section) return null;
  return (
    <section className="card dash-section-card" aria-label={`Section ${section.title}`}>
      <div className="dash-section-head">
        <input
          className="input dash-section-title-input"
          aria-label="Section title"
          value={section.title}
          onChange={(ev) =>
            onChange(editSection(config, sectionAt, (s) => ({ ...s, title: ev.target.value })))
          }
        />
        <button
          type="button"
          className="icon-btn icon-btn-danger"
          title="Remove section"
          aria-label="Remove section"
          onClick={() => onChange(removeSection(config, sectionAt))}
        >
          <Trash2 size={15} aria-hidden="true" />
        </button>
      </div>
      <div className="dash-metric-list">
        {section.metrics.map((metric, at) => (
          <MetricEditor
            // Ids are not checked for uniqueness, so the position keeps keys apart.
            key={`${at}-${metric.id}`}
            config={config}
            sectionAt={sectionAt}
            metricAt={at}
            fields={fields}
            onChange={onChange}
          />
        ))}
      </div>
      <div className="button-row">
        <button
          type="button"
          className="btn btn-sm"
          onClick={() => onChange(appendMetric(config, sectionAt, newMetric(newId("metric"), fields)))}
        >
          <Plus size={13} aria-hidden="true" /> Metric
        </button>
        <button
          type="button"
          className="btn btn-sm"
          title="A metric computed from two others, e.g. win rate"
          onClick={() => onChange(appendMetric(config, sectionAt, newFormula(newId("metric"))))}
        >
          <Sigma size={13} aria-hidden="true" /> Formula
        </button>
      </div>
    </section>
  );
}
