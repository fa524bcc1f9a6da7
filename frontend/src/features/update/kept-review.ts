// The review in progress, kept in this tab's session storage so that a reload comes back to it: the file,
// the object and org chosen, and whether it was compared (a reload compares again, with the org as it is
// now). The file is read again, so what shows is what the file holds now.
export interface KeptReview {
  filePath: string;
  objectChoice: string;
  connectionId: string;
  compared: boolean;
}

export const KEPT_REVIEW_KEY = "quorvel.reviewInProgress";

export function readKeptReview(): KeptReview | null {
  try {
    const text = window.sessionStorage.getItem(KEPT_REVIEW_KEY);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { filePath, objectChoice, connectionId, compared } = value as Record<string, unknown>;
    if (typeof filePath !== "string" || filePath === "") return null;
    return {
      filePath,
      objectChoice: typeof objectChoice === "string" ? objectChoice : "",
      connectionId: typeof connectionId === "string" ? connectionId : "",
      compared: compared === true,
    };
  } catch {
    return null;
  }
}

export function keepReview(review: KeptReview | null): void {
  try {
    if (review === null) window.sessionStorage.removeItem(KEPT_REVIEW_KEY);
    else window.sessionStorage.setItem(KEPT_REVIEW_KEY, JSON.stringify(review));
  } catch {
    // Without session storage a reload starts over, as it always did.
  }
}
