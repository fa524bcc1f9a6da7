// The metadata of one export: written beside a CSV file as "{file}.meta.json" or as the "Metadata" sheet
// of a workbook, and read back with the file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct ExportMetadata {
    std::string connection_name;
    std::string object_name;
    std::string soql;
    std::int64_t exported_at = 0;
    std::uint64_t record_count = 0;
    // Column name to Salesforce field type; ascending byte order of the names.
    std::map<std::string, std::string> field_types;
    // Of a workbook of several objects: each data sheet's object, as its "Metadata" sheet lists them.
    // Not part of the JSON form.
    std::map<std::string, std::string> sheet_objects;
    // The organization id of the org the records came from; none in files exported before it was kept.
    std::optional<std::string> org_id;

    bool operator==(const ExportMetadata&) const = default;
};

// The members in declaration order (org_id only when known); field_types in ascending byte order.
nlohmann::ordered_json export_metadata_to_json(const ExportMetadata& metadata);

// Reads the sidecar text strictly, as every record is read: all six members of the right types (other
// members ignored; org_id, a text, may be left out), no member twice, nothing but white space after it.
// Anything else gives no metadata.
std::optional<ExportMetadata> parse_export_metadata_json(std::string_view text);

}  // namespace quorvel
