#include "sync/record_id.h"

namespace quorvel {

std::string to_case_safe_id(std::string_view id) {
    if (id.size() != 15) return std::string(id);
    for (char c : id) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::string(id);
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    std::string out;
    out.reserve(18);
    out.append(id);
    for (std::size_t group = 0; group < 3; ++group) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            const char c = id[group * 5 + i];
            if (c >= 'A' && c <= 'Z') value |= 1u << i;
        }
        out.push_back(kAlphabet[value]);
    }
    return out;
}

bool is_record_id_text(std::string_view text) {
    if (text.size() != 15 && text.size() != 18) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

}  // namespace quorvel
