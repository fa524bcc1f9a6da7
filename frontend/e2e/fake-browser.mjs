// Stands in for the user's browser during the end-to-end test: given the authorize address, it "logs in"
// by calling the app's callback with a code and the state it was given. Other addresses are ignored.
import { spawn } from "node:child_process";

const [, script, first, second] = process.argv;
if (first === "--child") {
  const url = new URL(second);
  const redirect = url.searchParams.get("redirect_uri");
  const state = url.searchParams.get("state");
  const callback = `${redirect}?code=e2e-code&state=${encodeURIComponent(state ?? "")}`;
  await fetch(callback.replace("//localhost:", "//127.0.0.1:")).catch(() => {});
} else if (first?.includes("/services/oauth2/authorize")) {
  // Return at once, as a browser handing the address to a running window does.
  spawn(process.execPath, [script, "--child", first], { detached: true, stdio: "ignore" }).unref();
}
