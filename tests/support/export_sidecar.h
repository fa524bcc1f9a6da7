// The sidecar of an Account export as the export writes it beside the CSV file: the connection, the
// object, the query, and which columns are dates and date-times. Shared by the import and diff tests,
// which both read exported files back.
#pragma once

namespace quorvel::testing {

inline constexpr const char* kAccountExportSidecar = R"({
  "connection_name": "Prod",
  "object_name": "Account",
  "soql": "SELECT Id FROM Account",
  "exported_at": 1700000000,
  "record_count": 2,
  "field_types": {
    "CloseDate": "date",
    "LastModifiedDate": "datetime",
    "Name": "string"
  }
})";

}  // namespace quorvel::testing
