// The About tab's update panel: its states and what each shows.
import { errorText } from "../lib/errors";

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "up-to-date" }
  | { kind: "available"; version: string }
  | { kind: "downloading" }
  | { kind: "not-set-up" }
  | { kind: "error"; message: string };

export function updateStatusLine(state: UpdateState): string {
  switch (state.kind) {
    case "idle":
      return "Check whether a newer version is available";
    case "checking":
      return "Checking for updates…";
    case "up-to-date":
      return "You're on the latest version";
    case "available":
      return `Version ${state.version} is available`;
    case "downloading":
      return "Downloading and installing…";
    case "not-set-up":
      return NOT_SET_UP;
    case "error":
      return state.message;
  }
}

export const NOT_SET_UP = "Updates are not set up in this build";

/** A failed check: an updater with no key or no endpoint configured is a build without updates, not an error. */
// The updater reports both as a VALIDATION_ERROR like any bad manifest, so only its wording tells them apart.
export function checkFailureState(error: unknown): UpdateState {
  const message = errorText(error);
  if (message.includes("pubkey") || message.includes("endpoint")) return { kind: "not-set-up" };
  return { kind: "error", message };
}
