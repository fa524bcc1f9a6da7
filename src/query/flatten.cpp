// Record flattening and column choice.
#include "query/flatten.h"

#include <set>

namespace quorvel {

void flatten_record(const std::string& prefix, const RecordJson& record, RecordJson& out) {
    if (!record.is_object()) return;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const std::string& name = it.key();
        if (name == "attributes") continue;
        std::string flat = prefix.empty() ? name : prefix + "." + name;
        if (it.value().is_object()) {
            flatten_record(flat, it.value(), out);
        } else {
            out[flat] = it.value();
        }
    }
}

RecordJson flatten_query_record(const RecordJson& record) {
    RecordJson out = RecordJson::object();
    flatten_record("", record, out);
    return out;
}

std::vector<std::string> choose_columns(const std::vector<RecordJson>& flat_records,
                                        const std::vector<std::string>& requested) {
    if (!requested.empty()) return requested;
    std::set<std::string> names;
    for (const auto& record : flat_records)
        for (auto it = record.begin(); it != record.end(); ++it)
            if (it.key() != "attributes") names.insert(it.key());
    return {names.begin(), names.end()};
}

void fill_missing_columns(std::vector<RecordJson>& flat_records, const std::vector<std::string>& columns) {
    for (auto& record : flat_records)
        for (const auto& column : columns)
            if (!record.contains(column)) record[column] = nullptr;
}

}  // namespace quorvel
