// The page's entry point: picks the bridge transport (in browser mode this also takes the session token
// out of the address), brings the preferences kept in the data folder into the browser's storage, then
// starts the page, whose stores read them.
import { selectTransport, setTransport } from "./bridge";
import { restoreKeptPreferences } from "./lib/kept-preferences";

setTransport(selectTransport());
void restoreKeptPreferences().then(() => import("./start"));
