// The question asked before a large run: how many sites it will read, the Salesforce calls it costs and
// the org's daily allowance when known.
import { DialogActions } from "../../ui/DialogActions";
import { DialogShell } from "../../ui/DialogShell";
import { confirmTexts, dailyApiText } from "./model";

export function ConfirmRunDialog({
  candidates,
  dailyRemaining,
  dailyMax,
  onCancel,
  onConfirm,
}: {
  candidates: number;
  dailyRemaining?: number | null;
  dailyMax?: number | null;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const texts = confirmTexts(candidates);
  const daily = dailyApiText(dailyRemaining, dailyMax);
  return (
    <DialogShell
      title={texts.title}
      description="Enrichment crawls each record's website and classifies it locally, one at a time. Large runs take a while and keep going in the background."
      onClose={onCancel}
    >
      {texts.warning && (
        <p className="enrich-warning" role="alert">
          {texts.warning}
        </p>
      )}
      <dl className="enrich-figures">
        <div>
          <dt>External sites to crawl</dt>
          <dd>{texts.sites}</dd>
        </div>
        <div>
          <dt>Salesforce API - read now / write on apply</dt>
          <dd>{texts.api}</dd>
        </div>
        {daily && (
          <div>
            <dt>Daily API calls left in this org</dt>
            <dd>{daily}</dd>
          </div>
        )}
      </dl>
      <p className="muted small">{texts.note}</p>
      <DialogActions confirmLabel={texts.button} busy={false} onCancel={onCancel} onConfirm={onConfirm} />
    </DialogShell>
  );
}
