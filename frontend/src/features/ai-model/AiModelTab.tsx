// The Settings tab of the local AI model: the machine's facts, the recommendation, the chat models and
// one button that downloads and activates the selected one.
import { CheckCircle2, Check, Download, Loader2, X } from "lucide-react";
import { useEffect, useState } from "react";
import {
  actionState,
  chatModels,
  hardwareLine,
  initialSelection,
  modelDetailLine,
  transferLine,
} from "./model";
import {
  useActiveAiModel,
  useAiHardware,
  useAiModels,
  useAiRecommendation,
  useDownloadAndActivate,
} from "./hooks";
import "./ai-model.css";

export function AiModelTab() {
  const models = useAiModels();
  const hardware = useAiHardware();
  const recommendation = useAiRecommendation();
  const activeQuery = useActiveAiModel();
  const active = activeQuery.data ?? null;
  const [selected, setSelected] = useState("");
  const { busy, progress, transfer, cancelling, run, cancel } = useDownloadAndActivate();

  useEffect(() => {
    if (selected !== "") return;
    const first = initialSelection(activeQuery.data, activeQuery.isFetched, recommendation.data?.model_id);
    if (first) setSelected(first);
  }, [selected, activeQuery.data, activeQuery.isFetched, recommendation.data]);

  const onDisk = (models.data ?? []).some((m) => m.id === selected && m.downloaded === true);
  const action = actionState(selected, active, busy, progress, onDisk);
  return (
    <section className="ai-model" aria-labelledby="ai-model-heading">
      <h2 id="ai-model-heading" className="tab-heading">
        Local AI model
      </h2>
      <p className="muted">
        Vantora answers questions about your data, writes reports and drafts with a language model. Models run
        entirely on your machine - your data never leaves your device.
      </p>
      <p className="ai-model-hardware muted" data-testid="ai-hardware">
        {hardwareLine(hardware.data)}
      </p>
      {recommendation.data && <p className="ai-model-rationale">{recommendation.data.rationale}</p>}
      <div className="ai-model-list" role="group" aria-label="Chat models">
        {chatModels(models.data ?? []).map((m) => (
          <button
            key={m.id}
            type="button"
            data-testid="ai-model-option"
            className={`ai-model-option${m.id === selected ? " selected" : ""}`}
            aria-pressed={m.id === selected}
            onClick={() => setSelected(m.id)}
          >
            <span className="ai-model-name">
              {m.display_name}
              {m.id === recommendation.data?.model_id && <span className="badge">Recommended</span>}
              {m.id === active && (
                <span className="badge badge-active">
                  <Check size={12} aria-hidden="true" /> Active
                </span>
              )}
            </span>
            <span className="ai-model-detail muted">{modelDetailLine(m)}</span>
          </button>
        ))}
      </div>
      <div className="ai-model-actions">
        <button
          type="button"
          className="btn btn-primary"
          disabled={action.disabled}
          onClick={() => void run(selected)}
          data-testid="ai-model-action"
        >
          {action.label.kind === "downloading" && <Loader2 size={16} className="spin" aria-hidden="true" />}
          {(action.label.kind === "active" || action.label.kind === "activate") && (
            <Check size={16} aria-hidden="true" />
          )}
          {action.label.kind === "download" && <Download size={16} aria-hidden="true" />}
          <span>{action.label.text}</span>
        </button>
        {busy && transfer !== null && (
          <>
            <span className="ai-model-transfer muted" data-testid="ai-model-transfer">
              {transferLine(transfer)}
            </span>
            <button type="button" className="btn" disabled={cancelling} onClick={() => void cancel()}>
              <X size={16} aria-hidden="true" />
              Cancel download
            </button>
          </>
        )}
        {active && (
          <span className="ai-model-ready muted">
            <CheckCircle2 size={16} aria-hidden="true" /> The active model is ready.
          </span>
        )}
      </div>
      {busy && progress !== null && (
        <div
          className="ai-model-progress"
          role="progressbar"
          aria-valuenow={progress}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <div className="ai-model-progress-fill" style={{ width: `${progress}%` }} />
        </div>
      )}
    </section>
  );
}
