// The page once its preferences are in place: applies the theme, installs error reporting and renders the
// application frame. The stores read their keys when this module loads.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./frame/App";
import { SessionGate } from "./frame/SessionGate";
import { navigateHash } from "./frame/hash-location";
import { createQueryClient, wireFocusDetection } from "./lib/cache";
import { installGlobalErrorReporting } from "./lib/reporting";
import { applyTheme } from "./lib/theme";
import { themeStore } from "./stores/prefs";
import "./styles/tokens.css";
import "./styles/app.css";
import "./styles/settings.css";
import "./styles/dialogs.css";
import "./styles/browser-mode.css";

applyTheme(themeStore.getState().choice);
installGlobalErrorReporting();
wireFocusDetection();
const queryClient = createQueryClient();

if (window.location.hash === "" || window.location.hash === "#" || window.location.hash === "#/") {
  navigateHash("/dashboard", { replace: true });
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <SessionGate>
        <App queryClient={queryClient} />
      </SessionGate>
    </StrictMode>,
  );
}
