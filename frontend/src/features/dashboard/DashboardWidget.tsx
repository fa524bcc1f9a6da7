// The dashboard at the top of the Sales Data Overview: the saved metrics computed over the data pools,
// section by section, or the invitation to set one up.
import { useQueryClient } from "@tanstack/react-query";
import { LayoutGrid, Loader2, RefreshCw, TriangleAlert } from "lucide-react";
import { Link } from "wouter";
import type { MetricValue } from "../../bridge/dashboard";
import { currencyStore } from "../../stores/prefs";
import { DASHBOARD_VALUES_KEY, useDashboardConfig, useDashboardValues } from "./hooks";
import { formatMetricValue, hasMetrics, tileProblem } from "./model";
import "./dashboard.css";

export const EDITOR_HREF = "/settings?tab=dashboards";

function Tile({ metric, currency }: { metric: MetricValue; currency: string }) {
  return (
    <div className="card dash-tile" role="group" aria-label={metric.label}>
      <div className="dash-tile-label">{metric.label}</div>
      {metric.value !== null ? (
        <div className="dash-tile-value">
          {metric.text ?? formatMetricValue(metric.value, metric.format, currency)}
        </div>
      ) : (
        <div className="dash-tile-problem" title={tileProblem(metric.error)}>
          <TriangleAlert size={14} aria-hidden="true" />
          <span>{tileProblem(metric.error)}</span>
        </div>
      )}
    </div>
  );
}

function EmptyDashboard() {
  return (
    <section className="card dash-empty" aria-label="Dashboard">
      <span className="dash-empty-icon">
        <LayoutGrid size={18} aria-hidden="true" />
      </span>
      <div>
        <h2>No dashboard yet</h2>
        <p className="muted">
          Summarise your accounts, opportunities and contacts with the metrics that matter to you. Figures are
          drawn from your data pools.
        </p>
        <Link href={EDITOR_HREF} className="btn btn-primary btn-sm">
          Set up your dashboard
        </Link>
      </div>
    </section>
  );
}

export function DashboardWidget() {
  const queryClient = useQueryClient();
  const config = useDashboardConfig();
  const values = useDashboardValues();
  const currency = currencyStore((s) => s.code);
  if (config.data && !hasMetrics(config.data)) return <EmptyDashboard />;
  const fetching = values.isFetching;
  return (
    <section className="dash-widget" aria-label="Dashboard">
      <div className="row-between dash-head">
        <h2 className="section-title">Dashboard</h2>
        <span className="dash-actions">
          {fetching ? (
            <span className="muted small dash-updating">
              <Loader2 size={13} className="spin" aria-hidden="true" /> Updating…
            </span>
          ) : null}
          <button
            type="button"
            className="btn btn-sm"
            title="Recompute now"
            onClick={() => void queryClient.refetchQueries({ queryKey: DASHBOARD_VALUES_KEY })}
          >
            <RefreshCw size={13} className={fetching ? "spin" : undefined} aria-hidden="true" />
            Refresh
          </button>
          <Link href={EDITOR_HREF} className="link-btn small">
            Edit
          </Link>
        </span>
      </div>
      {values.isPending ? (
        <p className="muted small dash-note">
          <Loader2 size={14} className="spin" aria-hidden="true" /> Computing your metrics…
        </p>
      ) : values.isError ? (
        <p className="muted small dash-note">
          Couldn't compute the dashboard right now. It draws on your data pools - check they still exist, then
          Refresh.
        </p>
      ) : (
        values.data.map((section) => (
          <section key={section.id} className="dash-section" aria-label={section.title}>
            <h3 className="dash-section-title">{section.title}</h3>
            <div className="dash-tiles">
              {section.metrics.map((m, i) => (
                // Ids are not checked for uniqueness, so the position keeps keys apart.
                <Tile key={`${i}-${m.id}`} metric={m} currency={currency} />
              ))}
            </div>
          </section>
        ))
      )}
    </section>
  );
}
