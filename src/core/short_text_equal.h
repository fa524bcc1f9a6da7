// Equality of two short texts, such as the member names of a record, without a call into memcmp: the
// records of one result name their members alike, and comparing each name with the one before it is a
// large part of reading them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel {

inline bool short_text_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    std::size_t left = a.size();
    for (; left >= 8; left -= 8, x += 8, y += 8) {
        std::uint64_t p, q;
        std::memcpy(&p, x, 8);
        std::memcpy(&q, y, 8);
        if (p != q) return false;
    }
    for (; left > 0; --left, ++x, ++y)
        if (*x != *y) return false;
    return true;
}

}  // namespace quorvel
