// A chart turn's card: title, the Bar/Line/Pie switch, the PNG button and the chart; then the query and
// data behind it.
import { Download, LoaderCircle } from "lucide-react";
import { lazy, Suspense, useMemo, useRef, useState } from "react";
import type { ChartAnswer } from "../../bridge/assistant";
import { savePngFile } from "../../bridge/assistant";
import { savePath } from "../../bridge/dialogs";
import { errorText } from "../../lib/errors";
import { notify, showErrorNotification } from "../../lib/notify";
import {
  CHART_THEMES,
  CHART_TYPE_LABELS,
  type ChartType,
  chartRows,
  chartTypes,
  pngFileName,
} from "./chart-model";
import { ResultTable, SqlBlock, Toggle } from "./DataView";
import { chartPngBase64 } from "./png-export";
import { useDarkTheme } from "./useDarkTheme";

const ChartCanvas = lazy(() => import("./ChartCanvas"));

export function ChartView({ result }: { result: ChartAnswer }) {
  const { spec } = result;
  const [type, setType] = useState<ChartType>(spec.chart_type === "line" ? "line" : "bar");
  const [exporting, setExporting] = useState(false);
  const dark = useDarkTheme();
  const theme = CHART_THEMES[dark ? "dark" : "light"];
  const rows = useMemo(() => chartRows(result), [result]);
  const box = useRef<HTMLDivElement>(null);

  const exportPng = async () => {
    const svg = box.current?.querySelector<SVGSVGElement>("svg.recharts-surface");
    setExporting(true);
    try {
      if (!svg) throw new Error("the chart is not drawn yet");
      const base64 = await chartPngBase64(svg, theme.background);
      const path = await savePath({
        defaultPath: pngFileName(spec.title),
        filters: [{ name: "PNG image", extensions: ["png"] }],
      });
      if (path === null) return;
      await savePngFile(path, base64, true); // savePath asked before naming a file that exists
      notify.success(`Chart saved to ${path}`);
    } catch (err) {
      showErrorNotification(
        `Couldn't save the chart: ${err instanceof Error ? err.message : errorText(err)}`,
      );
    } finally {
      setExporting(false);
    }
  };

  const data = (
    <Toggle label="Show the query & data">
      <SqlBlock sql={result.sql} />
      <ResultTable columns={result.columns} rows={result.rows} truncated={result.truncated} />
    </Toggle>
  );

  if (spec.series.length === 0) {
    return (
      <div className="chart-turn">
        <p className="muted">
          This result doesn't have numbers to plot. The data is in "Show the query & data" below.
        </p>
        {data}
      </div>
    );
  }
  return (
    <div className="chart-turn">
      <div className="chart-card" data-testid="chart-card">
        <div className="chart-head">
          <h4 className="chart-title">{spec.title}</h4>
          <div className="chart-switch" role="group" aria-label="Chart type">
            {chartTypes(spec.series.length).map((t) => (
              <button
                key={t}
                type="button"
                className={`chart-type${t === type ? " active" : ""}`}
                aria-pressed={t === type}
                onClick={() => setType(t)}
              >
                {CHART_TYPE_LABELS[t]}
              </button>
            ))}
          </div>
          <button
            type="button"
            className="btn btn-small"
            disabled={exporting}
            onClick={() => void exportPng()}
          >
            {exporting ? (
              <LoaderCircle size={13} className="spin" aria-hidden="true" />
            ) : (
              <Download size={13} aria-hidden="true" />
            )}
            PNG
          </button>
        </div>
        <div className="chart-box" ref={box} style={{ background: theme.background }}>
          <Suspense fallback={<LoaderCircle size={16} className="spin" aria-hidden="true" />}>
            <ChartCanvas type={type} rows={rows} series={spec.series} theme={theme} />
          </Suspense>
        </div>
      </div>
      {data}
    </div>
  );
}
