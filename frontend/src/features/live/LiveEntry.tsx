// The sidebar's entry for the active live sheet, shown while the sheet is open in the office; it also puts
// the whole application into its live colours.
import { Link } from "wouter";
import { useActiveLink, useLiveColours } from "./hooks";
import { LIVE_IN_HOST, displayName } from "./model";
import "./live.css";

export function LiveEntry() {
  const { link } = useActiveLink();
  useLiveColours(!!link);
  if (!link) return null;
  return (
    <Link href="/live" className="live-nav" title={`${link.workbook}, sheet ${link.sheet}`}>
      <span className="live-pulse" aria-hidden="true" />
      <span>
        <span>{LIVE_IN_HOST}</span>
        <small>{displayName(link.workbook)}</small>
      </span>
    </Link>
  );
}
