// Record values as cell text.
#include "data_pool/record_value_text.h"

namespace quorvel {

namespace {

// Compact JSON; a string that is not valid UTF-8 is written with replacement characters rather than
// throwing, since a record built in memory has not passed a parser.
std::string compact_json(const RecordJson& value) {
    return value.dump(-1, ' ', false, RecordJson::error_handler_t::replace);
}

}  // namespace

std::string record_value_to_text(const RecordJson& value) {
    switch (value.type()) {
        case RecordJson::value_t::null:
        case RecordJson::value_t::discarded:
            return {};
        case RecordJson::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case RecordJson::value_t::string:
            return value.get_ref<const std::string&>();
        case RecordJson::value_t::object: {
            auto name = value.find("Name");
            if (name != value.end() && name->is_string()) return name->get_ref<const std::string&>();
            return compact_json(value);
        }
        default:  // numbers, arrays, binary
            return compact_json(value);
    }
}

}  // namespace quorvel
