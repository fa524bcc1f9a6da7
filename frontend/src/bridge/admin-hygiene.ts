// Wrappers of the object-level hygiene audits of the Manage screen: how often each field of an object is
// filled, the values several records share, one such group's records, and the model's advice on which of
// them to keep. None of them writes.
import { invoke } from "./index";

export interface FieldPopulation {
  name: string;
  label: string;
  field_type: string;
  updateable: boolean;
  populated_count: number;
  sample_size: number;
  /** Per cent with one decimal at most, as the back end rounded it. */
  population_pct: number;
  distinct_count: number;
  dominant_pct: number;
}

export interface FieldPopulationResult {
  object_name: string;
  sample_size: number;
  total_records: number;
  /** Least populated first. */
  fields: FieldPopulation[];
}

export interface DuplicateGroup {
  value: string;
  count: number;
}

export interface DuplicateScanResult {
  object_name: string;
  field_name: string;
  field_label: string;
  total_duplicates: number;
  total_affected_records: number;
  /** Largest first, at most 200. */
  groups: DuplicateGroup[];
}

export interface DupRecord {
  id: string;
  name: string;
  created_date: string | null;
  last_modified: string | null;
  last_activity: string | null;
  populated_count: number;
}

export interface DuplicateGroupDetail {
  value: string;
  field_count: number;
  /** Most recently modified first, at most 50. */
  records: DupRecord[];
}

/** sampleLimit is not sent, so the audit samples its default 2,000 records. */
export function analyseFieldPopulation(
  connectionId: string,
  objectName: string,
): Promise<FieldPopulationResult> {
  return invoke("analyse_field_population", { connectionId, objectName });
}

/** minCount is not sent, so a value counts once at least 2 records share it. */
export function detectDuplicates(
  connectionId: string,
  objectName: string,
  fieldName: string,
): Promise<DuplicateScanResult> {
  return invoke("detect_duplicates", { connectionId, objectName, fieldName });
}

export function inspectDuplicateGroup(
  connectionId: string,
  objectName: string,
  fieldName: string,
  value: string,
): Promise<DuplicateGroupDetail> {
  return invoke("inspect_duplicate_group", { connectionId, objectName, fieldName, value });
}

/** The advice over the very detail the inspection answered. */
export function narrateDuplicateMerge(detail: DuplicateGroupDetail): Promise<string> {
  return invoke("narrate_duplicate_merge", { detail });
}
