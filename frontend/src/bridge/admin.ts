// Wrappers of the org-audit commands of the Manage screen: each audit's run, its narration over the
// very result it returned, and the Team tab's user, pipeline and deal lists. None of them writes.
import { invoke } from "./index";

export interface StaleSample {
  name: string;
  days_stale: number;
  amount: number | null;
}

export interface StaleCategory {
  object_name: string;
  kind: "overdue" | "no_activity" | string;
  record_count: number;
  total_amount: number | null;
  samples: StaleSample[];
}

export interface StaleOwnerLoad {
  owner_id: string;
  owner_name: string;
  record_count: number;
  total_amount: number | null;
}

export interface StaleRecordsResult {
  inactive_days: number;
  total_flags: number;
  categories: StaleCategory[];
  owners: StaleOwnerLoad[];
  skipped_objects: string[];
}

export interface InactiveOwnerGroup {
  object_name: string;
  owner_id: string;
  owner_name: string;
  record_count: number;
  total_amount: number | null;
}

export interface InactiveOwnersResult {
  inactive_user_count: number;
  total_records: number;
  groups: InactiveOwnerGroup[];
  skipped_objects: string[];
}

/** One finding of the data-quality or referential-gaps audit. */
export interface CheckFinding {
  object_name: string;
  kind: string;
  label: string;
  record_count: number;
  samples: string[];
}

export interface DataQualityResult {
  total_issues: number;
  issues: CheckFinding[];
  skipped_objects: string[];
}

export interface ReferentialGapsResult {
  total_gaps: number;
  gaps: CheckFinding[];
  skipped_objects: string[];
}

export interface PicklistValueCount {
  value: string;
  count: number;
}

export interface PicklistFieldHygiene {
  field_name: string;
  field_label: string;
  restricted: boolean;
  invalid_values: PicklistValueCount[];
  unused_values: string[];
}

export interface PicklistHygieneResult {
  object_name: string;
  fields_checked: number;
  fields: PicklistFieldHygiene[];
}

export interface OrgUser {
  id: string;
  name: string;
  title: string | null;
  email: string | null;
  is_active: boolean;
}

export interface TeamMemberState {
  owner_id: string;
  open_count: number;
  open_value: number;
  overdue_count: number;
  overdue_value: number;
  won_count: number;
  won_value: number;
  neglected_count: number;
  last_activity: string | null;
}

export interface RepOpportunity {
  name: string;
  amount: number | null;
  stage: string;
  close_date: string | null;
  last_activity: string | null;
}

/** objects is not sent, so the audit's default object list applies. */
export function analyseStaleRecords(connectionId: string, inactiveDays: number): Promise<StaleRecordsResult> {
  return invoke("analyse_stale_records", { connectionId, inactiveDays });
}

export function narrateStaleRecords(result: StaleRecordsResult): Promise<string> {
  return invoke("narrate_stale_records", { result });
}

export function analyseInactiveOwners(connectionId: string): Promise<InactiveOwnersResult> {
  return invoke("analyse_inactive_owners", { connectionId });
}

export function narrateInactiveOwners(result: InactiveOwnersResult): Promise<string> {
  return invoke("narrate_inactive_owners", { result });
}

export function analyseDataQuality(connectionId: string): Promise<DataQualityResult> {
  return invoke("analyse_data_quality", { connectionId });
}

export function narrateDataQuality(result: DataQualityResult): Promise<string> {
  return invoke("narrate_data_quality", { result });
}

export function analyseReferentialGaps(connectionId: string): Promise<ReferentialGapsResult> {
  return invoke("analyse_referential_gaps", { connectionId });
}

export function narrateReferentialGaps(result: ReferentialGapsResult): Promise<string> {
  return invoke("narrate_referential_gaps", { result });
}

export function analysePicklistHygiene(
  connectionId: string,
  objectName: string,
): Promise<PicklistHygieneResult> {
  return invoke("analyse_picklist_hygiene", { connectionId, objectName });
}

export function narratePicklistHygiene(result: PicklistHygieneResult): Promise<string> {
  return invoke("narrate_picklist_hygiene", { result });
}

/** activeOnly null: active users only. */
export function listOrgUsers(connectionId: string, activeOnly: boolean | null = null): Promise<OrgUser[]> {
  return invoke("list_org_users", { connectionId, activeOnly });
}

export function teamStateOfPlay(connectionId: string, ownerIds: string[]): Promise<TeamMemberState[]> {
  return invoke("team_state_of_play", { connectionId, ownerIds });
}

export function repOpenOpps(connectionId: string, ownerId: string): Promise<RepOpportunity[]> {
  return invoke("rep_open_opps", { connectionId, ownerId });
}
