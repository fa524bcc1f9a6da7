// Browser mode without a usable session key (a bookmark, an old tab after a restart) shows one page saying
// where the key is, instead of an app whose every call is refused.
import { useEffect, useState, type ReactNode } from "react";
import { hasSessionToken, isBrowserMode } from "../bridge";
import { onSessionRefused, SESSION_KEY_TEXT } from "../bridge/browser-transport";
import { LogoMark } from "./LogoMark";

export function SessionKeyPage() {
  return (
    <main className="session-key-page">
      <div className="card session-key-card" role="alert">
        <LogoMark />
        <h1>This page has no session key</h1>
        <p>{SESSION_KEY_TEXT}</p>
        <p className="muted small">
          It looks like <code>http://127.0.0.1:PORT/?token=…</code> and is printed each time Quorvel starts in
          browser mode.
        </p>
      </div>
    </main>
  );
}

export function SessionGate({ children }: { children: ReactNode }) {
  const browser = isBrowserMode();
  const [refused, setRefused] = useState(() => browser && !hasSessionToken());
  useEffect(() => (browser ? onSessionRefused(() => setRefused(true)) : undefined), [browser]);
  return refused ? <SessionKeyPage /> : children;
}
