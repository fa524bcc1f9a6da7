// What the review tells about a file as a whole rather than about one cell: rows that name the same
// record, Ids of another object, and columns that name no field of the object.
#pragma once

#include "import/export_metadata.h"
#include "salesforce/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The rows (by row number) of each record that more than one row names, keyed by the record's id.
class SharedIds {
  public:
    // Finds the records that more than one row names: `ids` (18-character forms) in row order, `rows` the
    // row number of each.
    void find(const std::vector<std::string>& ids, const std::vector<std::uint64_t>& rows);
    // The error of row `row_number` naming `id` when other rows name it too, naming those rows: both
    // would write the same record, and which value the user meant cannot be told.
    std::optional<std::string> error(const std::string& id, std::uint64_t row_number) const;

  private:
    std::unordered_map<std::string, std::vector<std::uint64_t>> rows_;
};

// Ids whose three-character key prefix is not the compared object's: the file holds another object's
// records. The org's object list names the prefixes; it is asked for only when such an id turns up.
class ForeignIds {
  public:
    using ObjectLister = std::function<std::optional<std::vector<SObjectListItem>>()>;

    ForeignIds(const DescribeResponse& object, ObjectLister list_objects);
    // The error of a row whose id (18-character form) Salesforce did not find, when its prefix is another
    // object's: "This Id is an Account record, not Opportunity"; none for an id of the object itself,
    // or of no known shape.
    std::optional<std::string> error(const std::string& id);
    // One notice per other object the rows' Ids belong to: "These Ids are Account records, not
    // Opportunity" when every row with an Id has one, else "3 Ids are Account records, not Opportunity".
    std::vector<std::string> notices(std::uint64_t rows_with_ids) const;

  private:
    std::optional<std::string> object_of(const std::string& prefix);

    std::string prefix_;
    std::string label_;
    ObjectLister list_objects_;
    bool listed_ = false;
    std::unordered_map<std::string, std::string> label_of_prefix_;
    std::vector<std::pair<std::string, std::uint64_t>>
        counts_;  // object label (or none) -> rows, first seen first
};

// The notices of columns that name no field of `object`: those the export held as fields of this very
// object are no longer on it (deleted since the export), the others are not its fields. `absent` in
// column order.
std::vector<std::string> absent_field_notices(const std::vector<std::string>& absent,
                                              const DescribeResponse& object,
                                              const std::optional<ExportMetadata>& metadata);

}  // namespace quorvel
