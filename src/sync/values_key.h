// A short, stable key of a record's values, so that rows equal to what an earlier push sent are found by
// looking the key up rather than by comparing every row with every record the ledger holds.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct ValuesKey {
    std::uint64_t hi = 0, lo = 0;
    bool operator==(const ValuesKey&) const = default;
};

struct ValuesKeyHash {
    // The key is a hash already.
    std::size_t operator()(const ValuesKey& key) const { return static_cast<std::size_t>(key.hi); }
};

// The 16 bytes the ledger keeps of the key (values_key_bits, as it lies in memory).
std::string values_key_bytes(const nlohmann::json& values);
// The key itself, and its text as values_key() writes it.
ValuesKey values_key_bits(const nlohmann::json& values);
std::string values_key_text(const ValuesKey& key);
// The key of a text values_key() wrote; none for any other text.
std::optional<ValuesKey> parse_values_key(std::string_view text);

// 32 hexadecimal digits (128 bits) of the values' canonical form: members in name order, numbers by
// their value whatever their spelling (50 and 50.0 are one key), texts by their bytes. Equal values
// (nlohmann's equality) always give one key; the key is kept in the ledger, so it never changes between
// versions.
std::string values_key(const nlohmann::json& values);

}  // namespace quorvel
