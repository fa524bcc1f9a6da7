// The activities a push will create, each with its text, under the apply bar: long texts are cut with a
// button to read them whole, and a long list shows its first entries until the user asks for all.
import { useState } from "react";
import { LongText } from "../../ui/LongText";
import { activitiesHeading, type PlannedActivity } from "./model";

/** How many characters of an activity's text show before it is cut. */
export const ACTIVITY_TEXT_CHARS = 120;
/** How many activities show before the rest wait behind "Show all". */
export const ACTIVITIES_SHOWN = 20;

export function ActivityPreview({ activities }: { activities: PlannedActivity[] }) {
  const [all, setAll] = useState(false);
  if (activities.length === 0) return null;
  const shown = all ? activities : activities.slice(0, ACTIVITIES_SHOWN);
  return (
    <section className="card activity-preview" aria-label="Activities to create">
      <div className="small muted">{activitiesHeading(activities.length)}</div>
      <ul className="activity-list small">
        {shown.map((a, k) => (
          <li key={k}>
            <span className="activity-head">{a.head}:</span>{" "}
            <LongText text={a.text} limit={ACTIVITY_TEXT_CHARS} />
          </li>
        ))}
      </ul>
      {activities.length > shown.length ? (
        <button type="button" className="long-text-toggle" onClick={() => setAll(true)}>
          Show all {activities.length.toLocaleString()} activities
        </button>
      ) : null}
    </section>
  );
}
