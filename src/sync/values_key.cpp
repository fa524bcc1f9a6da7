// Two independent 64-bit lanes over a tagged, length-prefixed byte form of the values.
#include "sync/values_key.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel {

namespace {

constexpr std::uint64_t kMulA = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMulB = 0xC2B2AE3D27D4EB4Full;

std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

class KeyHash {
  public:
    void word(std::uint64_t w) {
        a_ = std::rotl((a_ ^ w) * kMulA, 29);
        b_ = std::rotl(b_ + w * kMulB, 31) * kMulA;
    }
    void bytes(std::string_view text) {
        word(text.size());
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, text.data() + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, text.data() + i, text.size() - i);
        word(tail);
    }
    void value(const nlohmann::json& v) {
        switch (v.type()) {
            case nlohmann::json::value_t::object:
                word('o');
                word(v.size());
                for (auto it = v.begin(); it != v.end(); ++it) {
                    bytes(it.key());
                    value(it.value());
                }
                return;
            case nlohmann::json::value_t::array:
                word('a');
                word(v.size());
                for (const nlohmann::json& item : v)
                    value(item);
                return;
            case nlohmann::json::value_t::string:
                word('s');
                bytes(v.get_ref<const std::string&>());
                return;
            case nlohmann::json::value_t::boolean:
                word(v.get<bool>() ? 'T' : 'F');
                return;
            case nlohmann::json::value_t::number_integer:
            case nlohmann::json::value_t::number_unsigned:
            case nlohmann::json::value_t::number_float: {
                // Compared by value, as nlohmann compares an integer with a float.
                double d = v.get<double>();
                if (d == 0) d = 0;  // -0.0 is 0
                word('n');
                word(std::bit_cast<std::uint64_t>(d));
                return;
            }
            default:
                word('z');
                return;
        }
    }
    ValuesKey key() const { return {finish(a_), finish(b_ ^ a_)}; }

  private:
    std::uint64_t a_ = 0x243F6A8885A308D3ull;
    std::uint64_t b_ = 0x13198A2E03707344ull;
};

}  // namespace

ValuesKey values_key_bits(const nlohmann::json& values) {
    KeyHash hash;
    hash.value(values);
    return hash.key();
}

std::string values_key_bytes(const nlohmann::json& values) {
    const ValuesKey key = values_key_bits(values);
    std::string out(sizeof key, '\0');
    std::memcpy(out.data(), &key, sizeof key);
    return out;
}

std::string values_key_text(const ValuesKey& key) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    const std::uint64_t lanes[2] = {key.hi, key.lo};
    for (int lane = 0; lane < 2; ++lane)
        for (int k = 0; k < 16; ++k)
            out[lane * 16 + k] = kDigits[(lanes[lane] >> (60 - 4 * k)) & 0xF];
    return out;
}

std::optional<ValuesKey> parse_values_key(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::uint64_t lanes[2] = {0, 0};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        std::uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        else
            return std::nullopt;
        lanes[i / 16] = (lanes[i / 16] << 4) | digit;
    }
    return ValuesKey{lanes[0], lanes[1]};
}

std::string values_key(const nlohmann::json& values) {
    return values_key_text(values_key_bits(values));
}

}  // namespace quorvel
