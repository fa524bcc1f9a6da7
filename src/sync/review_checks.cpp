#include "sync/review_checks.h"

#include "sync/record_id.h"

#include <algorithm>

namespace quorvel {
namespace {

// "an Account", "a Contact": the article English puts before a name.
std::string with_article(const std::string& name) {
    const char first = name.empty() ? 'x' : static_cast<char>(name[0] | 0x20);
    const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u';
    return (vowel ? "an " : "a ") + name;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

std::string row_list(const std::vector<std::uint64_t>& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += i + 1 == rows.size() ? " and " : ", ";
        out += std::to_string(rows[i]);
    }
    return out;
}

std::string object_name_of(const DescribeResponse& object) {
    return object.label.empty() ? object.name : object.label;
}

}  // namespace

void SharedIds::find(const std::vector<std::string>& ids, const std::vector<std::uint64_t>& rows) {
    // Positions sorted by id put the rows of one record side by side, in row order, without a copy of
    // the ids.
    std::vector<std::uint32_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&ids](std::uint32_t a, std::uint32_t b) {
        const int cmp = ids[a].compare(ids[b]);
        return cmp < 0 || (cmp == 0 && a < b);
    });
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && ids[order[end]] == ids[order[start]])
            ++end;
        if (end - start > 1) {
            std::vector<std::uint64_t>& named = rows_[ids[order[start]]];
            for (std::size_t k = start; k < end; ++k)
                named.push_back(rows[order[k]]);
        }
        start = end;
    }
}

std::optional<std::string> SharedIds::error(const std::string& id, std::uint64_t row_number) const {
    auto it = rows_.find(id);
    if (it == rows_.end()) return std::nullopt;
    std::vector<std::uint64_t> others;
    for (std::uint64_t row : it->second)
        if (row != row_number) others.push_back(row);
    const bool one = others.size() == 1;
    return std::string(one ? "Row " : "Rows ") + row_list(others) + (one ? " names" : " name") +
           " the same record, so none of these rows is sent: keep one row per record";
}

ForeignIds::ForeignIds(const DescribeResponse& object, ObjectLister list_objects)
    : prefix_(object.key_prefix), label_(object_name_of(object)), list_objects_(std::move(list_objects)) {}

std::optional<std::string> ForeignIds::object_of(const std::string& prefix) {
    if (!listed_) {
        listed_ = true;
        if (auto objects = list_objects_ ? list_objects_() : std::nullopt)
            for (const SObjectListItem& item : *objects)
                if (!item.key_prefix.empty())
                    label_of_prefix_.emplace(item.key_prefix, item.label.empty() ? item.name : item.label);
    }
    auto it = label_of_prefix_.find(prefix);
    if (it == label_of_prefix_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ForeignIds::error(const std::string& id) {
    if (prefix_.size() != 3 || !is_record_id_text(id) || id.compare(0, 3, prefix_) == 0) return std::nullopt;
    const std::optional<std::string> other = object_of(id.substr(0, 3));
    const std::string key = other.value_or("");
    auto counted =
        std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == key; });
    if (counted == counts_.end())
        counts_.emplace_back(key, 1);
    else
        ++counted->second;
    if (other) return "This Id is " + with_article(*other) + " record, not " + label_;
    return "This Id is not " + with_article(label_) + " record: " + label_ + " Ids begin with " + prefix_;
}

std::vector<std::string> ForeignIds::notices(std::uint64_t rows_with_ids) const {
    std::vector<std::string> out;
    for (const auto& [other, rows] : counts_) {
        const bool one = rows == 1;
        const std::string ids = rows == rows_with_ids ? (one ? "This Id is" : "These Ids are")
                                                      : std::to_string(rows) + (one ? " Id is" : " Ids are");
        const std::string kind = other.empty() ? label_ : other;
        const std::string records = one ? with_article(kind) + " record" : kind + " records";
        if (!other.empty())
            out.push_back(ids + " " + records + ", not " + label_);
        else
            out.push_back(ids + " not " + records + ": " + label_ + " Ids begin with " + prefix_);
    }
    return out;
}

std::vector<std::string> absent_field_notices(const std::vector<std::string>& absent,
                                              const DescribeResponse& object,
                                              const std::optional<ExportMetadata>& metadata) {
    std::vector<std::string> removed, foreign;
    for (const std::string& name : absent) {
        const bool exported_here =
            metadata && metadata->object_name == object.name && metadata->field_types.count(name) != 0;
        (exported_here ? removed : foreign).push_back(name);
    }
    const std::string label = object_name_of(object);
    std::vector<std::string> out;
    if (!removed.empty()) {
        const bool one = removed.size() == 1;
        out.push_back(joined(removed) + (one ? " is" : " are") + " no longer on " + label +
                      " (deleted since the export), so " + (one ? "its column is" : "their columns are") +
                      " ignored");
    }
    if (!foreign.empty()) {
        const bool one = foreign.size() == 1;
        out.push_back(joined(foreign) +
                      (one ? " is not " + with_article(label) + " field" : " are not " + label + " fields") +
                      ", so " + (one ? "its column is" : "their columns are") + " ignored");
    }
    return out;
}

}  // namespace quorvel
