import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { FilterRow, Operator } from "../soql";
import { INITIAL_BUILDER } from "./search-state";
import { FiltersColumn } from "./FiltersColumn";
import { describeField } from "../../../bridge/field-describe-fixture";

const amount = describeField("Amount", "currency");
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
