// The page-wide error boundary: logs the failure and replaces the page with a way out.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reactErrorText, reportFrontendError } from "../lib/reporting";

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportFrontendError("REACT", reactErrorText(error, info.componentStack));
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="crash" role="alert">
        <div className="crash-card">
          <h1>Something went wrong</h1>
          <p>
            Quorvel hit an unexpected error. Reloading usually fixes it. If it keeps happening, you can send a
            diagnostics report from Settings - your data stays on your machine.
          </p>
          <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
            Reload
          </button>
        </div>
      </div>
    );
  }
}
