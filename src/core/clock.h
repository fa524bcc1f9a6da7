// Time and randomness helpers: Unix seconds, RFC 3339 UTC text, CSPRNG bytes, version-4 UUIDs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

std::int64_t now_unix_seconds();

// "2024-01-15T10:30:00.123+00:00": the fraction is omitted when zero, else 3, 6 or 9 digits.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point when);

// Bytes from the kernel's CSPRNG.
std::vector<unsigned char> random_bytes(size_t count);

std::string new_uuid_v4();

}  // namespace quorvel
