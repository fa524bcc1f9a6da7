// The drawn chart (bar, line or pie) in the theme's colours; loaded on demand with the chart library.
import {
  Bar,
  BarChart,
  CartesianGrid,
  Cell,
  Legend,
  Line,
  LineChart,
  Pie,
  PieChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import {
  type ChartRow,
  type ChartTheme,
  type ChartType,
  compactTick,
  cutLabel,
  seriesColour,
  tooltipValue,
} from "./chart-model";

export interface ChartCanvasProps {
  type: ChartType;
  rows: ChartRow[];
  series: string[];
  theme: ChartTheme;
}

export default function ChartCanvas({ type, rows, series, theme }: ChartCanvasProps) {
  const tick = { fill: theme.axis, fontSize: 11 };
  const tooltip = (
    <Tooltip
      formatter={(v) => tooltipValue(Number(v))}
      contentStyle={{ background: theme.background, borderColor: theme.grid, color: theme.axis }}
    />
  );
  if (type === "pie") {
    const name = series[0]!;
    return (
      <ResponsiveContainer width="100%" height="100%">
        <PieChart>
          <Pie
            data={rows}
            dataKey={name}
            nameKey="__x"
            label={(entry: { name?: unknown }) => cutLabel(String(entry.name ?? ""))}
            isAnimationActive={false}
          >
            {rows.map((_, i) => (
              <Cell key={i} fill={seriesColour(theme, i)} />
            ))}
          </Pie>
          {tooltip}
        </PieChart>
      </ResponsiveContainer>
    );
  }
  const axes = (
    <>
      <CartesianGrid vertical={false} stroke={theme.grid} />
      <XAxis
        dataKey="__x"
        tick={tick}
        tickFormatter={(v) => cutLabel(String(v))}
        angle={-30}
        textAnchor="end"
        height={70}
        interval={type === "bar" ? 0 : "preserveEnd"}
        stroke={theme.grid}
      />
      <YAxis tick={tick} tickFormatter={(v) => compactTick(Number(v))} stroke={theme.grid} width={56} />
      {tooltip}
      {series.length >= 2 && <Legend wrapperStyle={{ color: theme.axis, fontSize: 12 }} />}
    </>
  );
  return (
    <ResponsiveContainer width="100%" height="100%">
      {type === "bar" ? (
        <BarChart data={rows} margin={{ top: 8, right: 16, left: 0, bottom: 0 }}>
          {axes}
          {series.map((name, i) => (
            <Bar key={name} dataKey={name} fill={seriesColour(theme, i)} isAnimationActive={false} />
          ))}
        </BarChart>
      ) : (
        <LineChart data={rows} margin={{ top: 8, right: 16, left: 0, bottom: 0 }}>
          {axes}
          {series.map((name, i) => (
            <Line
              key={name}
              type="monotone"
              dataKey={name}
              stroke={seriesColour(theme, i)}
              dot
              isAnimationActive={false}
            />
          ))}
        </LineChart>
      )}
    </ResponsiveContainer>
  );
}
