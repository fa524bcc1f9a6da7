// The process client: loaded only after an update has been installed, to restart into it.
import { invoke } from "./index";

export function restartApp(): Promise<null> {
  return invoke("plugin:process.restart", {});
}
