// The two bars of a running enrichment: sites crawled and pages analysed.
import { Check, Loader2 } from "lucide-react";
import { barFigures, crawlComplete } from "./model";

function Bar({
  label,
  value,
  total,
  complete,
}: {
  label: string;
  value: number;
  total: number;
  complete: boolean;
}) {
  const { count, percent } = barFigures(value, total);
  return (
    <div className="enrich-bar">
      <div className="row-between">
        <span className="enrich-bar-label">
          {complete ? (
            <Check size={14} aria-label="complete" />
          ) : (
            <Loader2 size={14} className="spin" aria-hidden="true" />
          )}
          {label}
        </span>
        <span className="muted small">{count}</span>
      </div>
      <div
        className="enrich-track"
        role="progressbar"
        aria-label={label}
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <div className="enrich-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

export function ProgressBars({
  crawl,
  progress,
}: {
  crawl: { crawled: number; total: number };
  progress: { done: number; total: number };
}) {
  return (
    <div className="enrich-bars card">
      <Bar
        label="Crawling"
        value={crawl.crawled}
        total={crawl.total}
        complete={crawlComplete(crawl.crawled, crawl.total)}
      />
      <Bar label="Analysing" value={progress.done} total={progress.total} complete={false} />
    </div>
  );
}
