// JSON form of the export metadata.
#include "import/export_metadata.h"

#include "core/json_record.h"
#include "core/utf8.h"

namespace quorvel {

nlohmann::ordered_json export_metadata_to_json(const ExportMetadata& metadata) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["connection_name"] = metadata.connection_name;
    out["object_name"] = metadata.object_name;
    out["soql"] = metadata.soql;
    out["exported_at"] = metadata.exported_at;
    out["record_count"] = metadata.record_count;
    nlohmann::ordered_json types = nlohmann::ordered_json::object();
    for (const auto& [name, type] : metadata.field_types)
        types[name] = type;
    out["field_types"] = std::move(types);
    if (metadata.org_id) out["org_id"] = *metadata.org_id;
    return out;
}

std::optional<ExportMetadata> parse_export_metadata_json(std::string_view text) {
    if (!utf8_valid(text)) return std::nullopt;
    auto doc = json_record::parse_json_text(text);
    if (!doc.ok()) return std::nullopt;
    namespace jr = json_record;
    ExportMetadata out;
    auto failure = jr::read_record(*doc, "ExportMetadata",
                                   {{"connection_name", jr::text(out.connection_name)},
                                    {"object_name", jr::text(out.object_name)},
                                    {"soql", jr::text(out.soql)},
                                    {"exported_at", jr::signed64(out.exported_at)},
                                    {"record_count", jr::unsigned64(out.record_count)},
                                    {"field_types", jr::text_map(out.field_types)},
                                    {"org_id", jr::optional_text(out.org_id), jr::Absence::Optional}});
    if (failure) return std::nullopt;
    return out;
}

}  // namespace quorvel
