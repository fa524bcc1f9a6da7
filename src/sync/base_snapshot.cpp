// Bases held as trees or as their stored text.
#include "sync/base_snapshot.h"

namespace quorvel {

BaseSnapshot::BaseSnapshot(std::initializer_list<std::pair<const std::string, nlohmann::json>> records) {
    for (const auto& [id, record] : records)
        put(id, record);
}

void BaseSnapshot::put(std::string id, nlohmann::json record) {
    texts_.erase(id);
    trees_[std::move(id)] = std::move(record);
}

Result<BaseSnapshot> BaseSnapshot::from_json_text(std::string text,
                                                  const std::function<std::string(std::string_view)>& key) {
    simdjson::padded_string padded(text);
    text = std::string();
    return from_json_text(std::move(padded), key);
}

Result<BaseSnapshot> BaseSnapshot::from_json_text(simdjson::padded_string text,
                                                  const std::function<std::string(std::string_view)>& key) {
    auto padded = std::make_shared<simdjson::padded_string>(std::move(text));
    BaseSnapshot out;
    auto fail = [](simdjson::error_code error) {
        return make_app_error_owned(
            codes::kDb, std::string("the base is not valid JSON: ") + simdjson::error_message(error));
    };
    {
        simdjson::ondemand::parser parser;
        simdjson::ondemand::document doc;
        if (auto error = parser.iterate(*padded).get(doc)) return fail(error);
        simdjson::ondemand::object records;
        if (auto error = doc.get_object().get(records)) return fail(error);
        for (auto field : records) {
            std::string_view id;
            if (auto error = field.unescaped_key().get(id)) return fail(error);
            const std::string name = key(id);
            simdjson::ondemand::object record;
            if (field.value().get_object().get(record))
                return make_app_error_owned(codes::kDb,
                                            "the base record " + std::string(id) + " is not an object");
            std::string_view raw;
            if (auto error = record.raw_json().get(raw)) return fail(error);
            out.trees_.erase(name);
            out.texts_[name] = raw;
        }
    }
    out.text_ = std::move(padded);
    return out;
}

const nlohmann::json* BaseSnapshot::find(const std::string& id, nlohmann::json& scratch) const {
    if (auto tree = trees_.find(id); tree != trees_.end()) return &tree->second;
    auto text = texts_.find(id);
    if (text == texts_.end()) return nullptr;
    scratch = nlohmann::json::parse(text->second, nullptr, false);
    return scratch.is_discarded() ? nullptr : &scratch;
}

}  // namespace quorvel
