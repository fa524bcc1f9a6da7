import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { FieldDescribe } from "../../../bridge/data";
import type { FilterRow, Operator } from "../soql";
import { INITIAL_BUILDER } from "./search-state";
import { FiltersColumn } from "./FiltersColumn";

const amount: FieldDescribe = {
  name: "Amount",
  label: "Amount",
  field_type: "currency",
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
};
const NOTE = "Not applied: this filter is left out of the query until it has a value.";

afterEach(cleanup);

describe("the filter rows", () => {
  it.each([
    [">=", "", true],
    [">=", "   ", true],
    ["IN", " , ", true],
    [">=", "1000", false],
    ["IS NULL", "", false],
  ] as [Operator, string, boolean][])(
    "with %s and %j says the row is left out: %s",
    (operator, value, shown) => {
      const row: FilterRow = { id: "r1", field: "Amount", operator, value };
      render(
        <FiltersColumn
          builder={{ ...INITIAL_BUILDER, objectName: "Opportunity", filters: [row] }}
          fields={[amount]}
          onChange={() => {}}
        />,
      );
      expect(screen.queryByText(NOTE) !== null).toBe(shown);
    },
  );
});
