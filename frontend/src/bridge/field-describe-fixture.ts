// A field as an object describe gives it, for tests: an ordinary updateable, filterable field of `field_type`
// unless `overrides` say otherwise.
import type { FieldDescribe } from "./data";

export function describeField(
  name: string,
  field_type = "string",
  overrides: Partial<FieldDescribe> = {},
): FieldDescribe {
  return {
    name,
    label: name,
    field_type,
    filterable: true,
    sortable: true,
    nillable: true,
    updateable: true,
    createable: true,
    defaulted_on_create: false,
    restricted_picklist: false,
    picklist_values: [],
    relationship_name: null,
    reference_to: [],
    ...overrides,
  };
}
