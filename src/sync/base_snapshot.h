// The base a three-way diff compares with: record id (18-character form) -> the record's flat values
// (field name -> JSON value). A base read from its stored JSON text keeps only that text and where each
// record stands in it; a record becomes a tree only while its row is compared.
#pragma once

#include "core/app_error.h"

#include <nlohmann/json.hpp>

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvel {

class BaseSnapshot {
  public:
    BaseSnapshot() = default;
    BaseSnapshot(std::initializer_list<std::pair<const std::string, nlohmann::json>> records);

    // A record held as a tree; it replaces a record of the same id.
    void put(std::string id, nlohmann::json record);
    // The base of a JSON object of record objects, each record kept under key(its member name); a later
    // member of the same key wins. The refusal is the reader's text.
    static Result<BaseSnapshot> from_json_text(std::string text,
                                               const std::function<std::string(std::string_view)>& key);
    // The same over a text read straight into simdjson's padded form (no copy is made of it).
    static Result<BaseSnapshot> from_json_text(simdjson::padded_string text,
                                               const std::function<std::string(std::string_view)>& key);

    // The record of `id` (a tree in `scratch` when it is kept as text); null when the base has none.
    const nlohmann::json* find(const std::string& id, nlohmann::json& scratch) const;
    std::size_t size() const { return trees_.size() + texts_.size(); }

  private:
    std::unordered_map<std::string, nlohmann::json> trees_;
    std::shared_ptr<const simdjson::padded_string> text_;
    std::unordered_map<std::string, std::string_view> texts_;  // into *text_
};

}  // namespace quorvel
