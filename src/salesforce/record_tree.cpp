// Record trees from simdjson's DOM, one node per value and no search for a member that comes in order.
#include "salesforce/record_tree.h"

#include <tuple>

namespace quorvel {

namespace dom = simdjson::dom;

RecordJson to_record_json(dom::element value) {
    switch (value.type()) {
        case dom::element_type::OBJECT: {
            RecordJson out(RecordJson::value_t::object);
            auto& members = out.get_ref<RecordJson::object_t&>();
            // A member that sorts after the last goes in at the end without a search, so members in byte
            // order cost one comparison each. A repeated name takes its last value, converted once.
            dom::object object = value.get_object().value_unsafe();
            for (dom::key_value_pair member : object)
                members.insert_or_assign(members.end(), std::string(member.key),
                                         to_record_json(member.value));
            return out;
        }
        case dom::element_type::ARRAY: {
            RecordJson out(RecordJson::value_t::array);
            auto& items = out.get_ref<RecordJson::array_t&>();
            dom::array array = value.get_array().value_unsafe();
            items.reserve(array.size());
            for (dom::element item : array)
                items.push_back(to_record_json(item));
            return out;
        }
        case dom::element_type::STRING:
            return std::string(value.get_string().value_unsafe());
        case dom::element_type::INT64: {
            std::int64_t number = value.get_int64().value_unsafe();
            if (number >= 0) return static_cast<std::uint64_t>(number);
            return number;
        }
        case dom::element_type::UINT64:
            return value.get_uint64().value_unsafe();
        case dom::element_type::DOUBLE:
            return value.get_double().value_unsafe();
        case dom::element_type::BOOL:
            return value.get_bool().value_unsafe();
        case dom::element_type::NULL_VALUE:
            break;
    }
    return nullptr;
}

}  // namespace quorvel
