// Settings → Preferences: appearance, date format, currency and the advanced features, each kept in the
// preferences store as soon as it changes.
import type { ReactNode } from "react";
import type { DateFormat, ThemeChoice } from "../stores/defaults";
import { advancedStore, currencyStore, dateFormatStore, manageStore, themeStore } from "../stores/prefs";
import { currencyOptions, currencySample } from "./currency";

function Section({ title, text, children }: { title: string; text: string; children: ReactNode }) {
  return (
    <section className="card pref-section" aria-labelledby={`pref-${title}`}>
      <h3 id={`pref-${title}`}>{title}</h3>
      <p className="muted">{text}</p>
      {children}
    </section>
  );
}

function Choices<T extends string>({
  label,
  value,
  options,
  onChoose,
}: {
  label: string;
  value: T;
  options: { value: T; label: string; example?: string; hint: string }[];
  onChoose: (value: T) => void;
}) {
  return (
    <div className="choices" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className={`choice${o.value === value ? " chosen" : ""}`}
          onClick={() => onChoose(o.value)}
        >
          <span className="choice-label">{o.label}</span>
          {o.example ? <span className="choice-example">{o.example}</span> : null}
          <span className="choice-hint">{o.hint}</span>
        </button>
      ))}
    </div>
  );
}

function Toggle({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="toggle">
      <input type="checkbox" checked={checked} onChange={(ev) => onChange(ev.target.checked)} />
      <span>
        <span className="toggle-label">{label}</span>
        <span className="toggle-hint">{hint}</span>
      </span>
    </label>
  );
}

const THEMES: { value: ThemeChoice; label: string; hint: string }[] = [
  { value: "system", label: "System", hint: "Match your desktop" },
  { value: "light", label: "Light", hint: "Always light" },
  { value: "dark", label: "Dark", hint: "Always dark" },
];

const DATE_FORMATS: { value: DateFormat; label: string; example: string; hint: string }[] = [
  { value: "iso", label: "ISO", example: "2026-04-16", hint: "Always safe, unambiguous" },
  {
    value: "international",
    label: "International",
    example: "16/04/2026",
    hint: "DD/MM/YYYY (UK, EU, AU, etc.)",
  },
  { value: "us", label: "US", example: "04/16/2026", hint: "MM/DD/YYYY (US, Philippines)" },
];

export function Preferences() {
  const theme = themeStore();
  const dateFormat = dateFormatStore();
  const currency = currencyStore();
  const manage = manageStore();
  const advanced = advancedStore();
  return (
    <div className="prefs">
      <Section title="Appearance" text="Choose how Quorvel looks. System follows your desktop's theme.">
        <Choices label="Theme" value={theme.choice} options={THEMES} onChoose={theme.setChoice} />
      </Section>
      <Section
        title="Date format"
        text="How to interpret ambiguous date strings when importing edited files. Excel reformats dates to your OS locale on save, so match this to how your orgs enter dates."
      >
        <Choices
          label="Date format"
          value={dateFormat.choice}
          options={DATE_FORMATS}
          onChoose={dateFormat.setChoice}
        />
      </Section>
      <Section
        title="Currency"
        text="How money is displayed on the dashboard. This is a display setting only - it reformats what's on screen and doesn't change any stored data or convert amounts."
      >
        <div className="currency-row">
          <select
            className="input select"
            aria-label="Currency"
            value={currency.code}
            onChange={(ev) => currency.setCode(ev.target.value)}
          >
            {currencyOptions(currency.code).map((o) => (
              <option key={o.code} value={o.code}>
                {o.label}
              </option>
            ))}
          </select>
          <span className="currency-sample" aria-label="Sample amount">
            {currencySample(currency.code)}
          </span>
        </div>
      </Section>
      <Section
        title="Manage"
        text="Enable the Manage section: team oversight and org-health tools, org health checks, ownership and inactive-owner views, stale records, data quality, and more. Intended for sales managers and org administrators."
      >
        <Toggle
          label="Enable the Manage section"
          hint="Shows a Manage section in the sidebar for team oversight and keeping your Salesforce data healthy."
          checked={manage.enabled}
          onChange={manage.setEnabled}
        />
      </Section>
      <Section
        title="Advanced"
        text="Power-user features. The SOQL editor and citations start off, to keep the everyday experience simple."
      >
        <div className="toggles">
          <Toggle
            label="Show the SOQL editor"
            hint='Adds an "Advanced · SOQL" panel to Search CRM for writing queries by hand. A saved query that can only be expressed in SOQL still shows the editor, so nothing becomes uneditable when this is off.'
            checked={advanced.advancedSoqlEnabled}
            onChange={advanced.setAdvancedSoqlEnabled}
          />
          <Toggle
            label="Cite sources in drafts"
            hint="Adds inline [1] markers and a list of the material each draft was written from - useful for traceability, but it makes a draft unsendable until you strip them. Off by default so drafts paste straight into an email. Drafts are grounded in your Source Material either way."
            checked={advanced.draftCitationsEnabled}
            onChange={advanced.setDraftCitationsEnabled}
          />
          <Toggle
            label="Send voice dictation automatically"
            hint="When you dictate with the mic, send the question as soon as it finishes transcribing, so a voice query is a single press. Turn off to review or edit the transcript before sending."
            checked={advanced.voiceAutoSend}
            onChange={advanced.setVoiceAutoSend}
          />
        </div>
      </Section>
    </div>
  );
}
