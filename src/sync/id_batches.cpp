// Cutting a file's ids into record queries short enough to travel in a request address.
#include "sync/id_batches.h"

#include <string_view>

namespace quorvel {
namespace {

// A SOQL string literal: quoted, with backslashes and quotes escaped so an id cannot end the literal.
std::string soql_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// The bytes a text takes in a query address: unreserved characters as they are, the rest as %XX.
std::size_t percent_encoded_size(std::string_view text) {
    std::size_t size = 0;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        size += unreserved ? 1 : 3;
    }
    return size;
}

}  // namespace

std::vector<IdBatch> split_id_batches(const std::string& select, const std::string& object_name,
                                      const std::vector<std::string>& ids, std::size_t max_ids,
                                      std::size_t max_encoded_bytes) {
    const std::string head = "SELECT " + select + " FROM " + object_name + " WHERE Id IN (";
    const std::size_t fixed = percent_encoded_size(head) + percent_encoded_size(")");
    std::vector<IdBatch> batches;
    std::size_t next = 0;
    while (next < ids.size()) {
        IdBatch batch;
        batch.soql = head;
        std::size_t size = fixed;
        while (next < ids.size() && batch.id_count < max_ids) {
            const std::string literal = soql_literal(ids[next]);
            const std::size_t grows =
                percent_encoded_size(literal) + (batch.id_count > 0 ? percent_encoded_size(", ") : 0);
            if (batch.id_count > 0 && size + grows > max_encoded_bytes) break;
            if (batch.id_count > 0) batch.soql += ", ";
            batch.soql += literal;
            size += grows;
            ++batch.id_count;
            ++next;
        }
        batch.soql += ")";
        batches.push_back(std::move(batch));
    }
    return batches;
}

}  // namespace quorvel
