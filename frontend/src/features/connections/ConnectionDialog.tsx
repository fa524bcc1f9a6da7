// The add and edit dialog: quick login with the built-in app, or the user's own External Client App.
import { ChevronDown, ChevronRight, ExternalLink, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { deleteConnection } from "../../bridge/commands";
import { openUrl } from "../../bridge/shell";
import { connectionStore } from "../../stores/frame";
import { DialogShell } from "../../ui/DialogShell";
import {
  BUILT_IN_CONSUMER_KEY,
  CALLBACK_URL,
  CONSUMER_KEY_PLACEHOLDER,
  EXAMPLE_ORG_URL,
  PACKAGE_INSTALL_URL,
  SANDBOX_LOGIN_HOST,
  quickLoginAvailable,
} from "./config";
import { CopyButton } from "./CopyButton";
import {
  cancelSignIn,
  connectionFormStore,
  useCreateConnection,
  useStartSignIn,
  useUpdateConnection,
} from "./hooks";
import {
  ENVIRONMENTS,
  dialogMode,
  environment,
  quickLoginTarget,
  setupAddress,
  validateConnectionForm,
  type ConnectionFormErrors,
  type ConnectionFormValues,
  type Environment,
} from "./model";

const DESCRIPTIONS = {
  edit: "Update the details for this Salesforce org.",
  quick: "Connect your Salesforce org in one click - just choose the environment and log in.",
  advanced:
    "A one-time setup, done by a Salesforce admin: create an External Client App in your org, then paste its instance URL and Consumer Key. Done once per org.",
};

function openExternal(url: string) {
  void openUrl(url).catch(() => {});
}

function Field({
  id,
  label,
  value,
  placeholder,
  hint,
  error,
  onChange,
}: {
  id: string;
  label: string;
  value: string;
  placeholder?: string;
  hint?: string;
  error?: string;
  onChange: (v: string) => void;
}) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        className="input"
        spellCheck={false}
        value={value}
        placeholder={placeholder}
        aria-invalid={error ? true : undefined}
        onChange={(ev) => onChange(ev.target.value)}
      />
      {hint && <div className="field-hint">{hint}</div>}
      {error && <div className="field-error">{error}</div>}
    </div>
  );
}

function SetupGuide({ openAtFirst, instanceText }: { openAtFirst: boolean; instanceText: string }) {
  const [open, setOpen] = useState(openAtFirst);
  return (
    <div className="guide">
      <button type="button" className="guide-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        First time? How to create an External Client App
      </button>
      {open && (
        <div className="guide-body">
          <ol>
            <li>Open Salesforce Setup as an admin user</li>
            <li>
              Search for <code>App Manager</code> → <strong>New External Client App</strong>
            </li>
            <li>
              Give it a name and set <strong>Distribution State: Local</strong>
            </li>
            <li>
              Open <strong>API (Enable OAuth Settings)</strong>, enable OAuth, and paste this{" "}
              <strong>Callback URL</strong>:
              <div className="address-row">
                <code className="mono address-text">{CALLBACK_URL}</code>
                <CopyButton text={CALLBACK_URL} label="Copy callback URL" ms={1500} iconOnly />
              </div>
            </li>
            <li>
              Add the OAuth scopes: <code>api, refresh_token</code>
            </li>
            <li>
              Check <strong>PKCE</strong> is on and “Require Secret for Web Server Flow” (and Refresh Token
              Flow) are <strong>off</strong> - usually the defaults, so typically nothing to change. Quorvel
              uses PKCE and sends no secret.
            </li>
            <li>
              Save, then open the app’s <strong>Settings → OAuth</strong> and copy the{" "}
              <strong>Consumer Key</strong> into the field below. If the first login fails, give Salesforce a
              few minutes to propagate the new app.
            </li>
          </ol>
          <p className="muted">
            On older orgs that still show New Connected App, that works too - the same settings and Consumer
            Key apply.
          </p>
          <button
            type="button"
            className="btn btn-block"
            onClick={() => openExternal(setupAddress(instanceText))}
          >
            Open Salesforce Setup
          </button>
        </div>
      )}
    </div>
  );
}

export function ConnectionDialog({ guideOpenAtFirst }: { guideOpenAtFirst: boolean }) {
  const open = connectionFormStore((s) => s.connectionFormOpen);
  const editingId = connectionFormStore((s) => s.editingConnectionId);
  const close = connectionFormStore((s) => s.closeConnectionForm);
  const quickAvailable = quickLoginAvailable(BUILT_IN_CONSUMER_KEY);

  const [advancedChosen, setAdvancedChosen] = useState(false);
  const [values, setValues] = useState<ConnectionFormValues>({ name: "", instanceUrl: "", clientId: "" });
  const [errors, setErrors] = useState<ConnectionFormErrors>({});
  const [nickname, setNickname] = useState("");
  const [env, setEnv] = useState<Environment>("production");
  // The connection a quick login created, until its sign-in ends.
  const pendingId = useRef<string | null>(null);
  const [signingIn, setSigningIn] = useState(false);

  const create = useCreateConnection();
  const update = useUpdateConnection();
  const signIn = useStartSignIn();

  // Fields and mode are set afresh each time the dialog opens.
  useEffect(() => {
    if (!open) return;
    const row = editingId
      ? connectionStore.getState().connections.find((c) => c.id === editingId)
      : undefined;
    const str = (v: unknown) => (typeof v === "string" ? v : "");
    setValues(
      row
        ? { name: row.name, instanceUrl: str(row.instance_url), clientId: str(row.client_id) }
        : { name: "", instanceUrl: "", clientId: "" },
    );
    setErrors({});
    setNickname("");
    setEnv("production");
    setAdvancedChosen(false);
  }, [open, editingId]);

  const mode = dialogMode(editingId, quickAvailable, advancedChosen);
  const busy = create.isPending || update.isPending || signIn.isPending;
  const set = (key: keyof ConnectionFormValues) => (v: string) => setValues((old) => ({ ...old, [key]: v }));

  const dropPending = () => {
    const id = pendingId.current;
    pendingId.current = null;
    if (!id) return;
    void deleteConnection(id).catch(() => {});
    connectionStore.getState().removeConnection(id);
  };

  const quickLogin = () => {
    const target = quickLoginTarget(nickname, env);
    create.mutate(
      { name: target.name, instanceUrl: target.instanceUrl, clientId: BUILT_IN_CONSUMER_KEY },
      {
        onSuccess: (row) => {
          pendingId.current = row.id;
          setSigningIn(true);
          signIn.mutate(
            { connectionId: row.id, instanceUrl: target.instanceUrl, clientId: BUILT_IN_CONSUMER_KEY },
            {
              onSuccess: () => {
                pendingId.current = null;
                close();
              },
              onError: dropPending,
              onSettled: () => setSigningIn(false),
            },
          );
        },
      },
    );
  };

  const cancelQuickLogin = () => {
    void cancelSignIn();
    setSigningIn(false);
    dropPending();
  };

  const submit = (ev: React.FormEvent) => {
    ev.preventDefault();
    if (mode === "quick") {
      quickLogin();
      return;
    }
    const found = validateConnectionForm(values);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    if (mode === "edit" && editingId)
      update.mutate({ id: editingId, ...values }, { onSuccess: () => close() });
    else create.mutate(values, { onSuccess: () => close() });
  };

  const title = mode === "edit" ? "Edit Salesforce org" : "Add Salesforce org";
  const chosen = environment(env);

  return (
    <DialogShell
      open={open}
      title={title}
      description={DESCRIPTIONS[mode]}
      className="connection-dialog"
      onClose={close}
    >
      {mode === "quick" ? (
        <form onSubmit={submit} noValidate>
          <div className="field">
            <label htmlFor="quick-nickname">Nickname</label>
            <input
              id="quick-nickname"
              className="input"
              value={nickname}
              placeholder={chosen.label}
              onChange={(ev) => setNickname(ev.target.value)}
            />
            <div className="field-hint">A label for this org. Defaults to “{chosen.label}”.</div>
          </div>
          <div className="field">
            <span className="field-label">Environment</span>
            <div className="env-choices" role="group" aria-label="Environment">
              {ENVIRONMENTS.map((e) => (
                <button
                  key={e.id}
                  type="button"
                  className={`btn${env === e.id ? " btn-chosen" : ""}`}
                  aria-pressed={env === e.id}
                  onClick={() => setEnv(e.id)}
                >
                  {e.label}
                </button>
              ))}
            </div>
            <div className="field-hint">
              Choose <strong>Sandbox</strong> for a test or developer sandbox org.
            </div>
          </div>
          <div className="install-box">
            First time connecting this org? A Salesforce admin installs the free Quorvel package once, then
            quick login works for everyone.{" "}
            <button type="button" className="link-button" onClick={() => openExternal(PACKAGE_INSTALL_URL)}>
              Install Quorvel
              <ExternalLink size={12} aria-hidden="true" />
            </button>
          </div>
          {signingIn ? (
            <div className="signin-line">
              <Loader2 size={14} className="spin" aria-hidden="true" />
              <span>Waiting for Salesforce login in your browser…</span>
              <button type="button" className="btn btn-small" onClick={cancelQuickLogin}>
                Cancel
              </button>
            </div>
          ) : (
            <button type="submit" className="btn btn-primary btn-block" disabled={busy}>
              {create.isPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
              Log in with Salesforce
            </button>
          )}
          <button type="button" className="link-button" onClick={() => setAdvancedChosen(true)}>
            Advanced: use your own External Client App
          </button>
        </form>
      ) : (
        <form onSubmit={submit} noValidate>
          {mode === "advanced" && (
            <SetupGuide openAtFirst={guideOpenAtFirst} instanceText={values.instanceUrl} />
          )}
          <Field
            id="conn-name"
            label="Nickname"
            value={values.name}
            placeholder="e.g. Production, Sandbox, Dev"
            error={errors.name}
            onChange={set("name")}
          />
          <Field
            id="conn-url"
            label="Instance URL"
            value={values.instanceUrl}
            placeholder={EXAMPLE_ORG_URL}
            hint={`Use ${SANDBOX_LOGIN_HOST} for sandboxes.`}
            error={errors.instanceUrl}
            onChange={set("instanceUrl")}
          />
          <Field
            id="conn-key"
            label="Consumer Key (Client ID)"
            value={values.clientId}
            placeholder={CONSUMER_KEY_PLACEHOLDER}
            hint="Found in your External Client App’s OAuth settings."
            error={errors.clientId}
            onChange={set("clientId")}
          />
          <div className="dialog-actions">
            {mode === "advanced" && quickAvailable && (
              <button
                type="button"
                className="link-button push-left"
                onClick={() => setAdvancedChosen(false)}
              >
                ← Back to quick login
              </button>
            )}
            <button type="button" className="btn" onClick={close}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary" disabled={busy}>
              {(create.isPending || update.isPending) && (
                <Loader2 size={14} className="spin" aria-hidden="true" />
              )}
              {mode === "edit" ? "Save changes" : "Add org"}
            </button>
          </div>
        </form>
      )}
    </DialogShell>
  );
}
