// Time and randomness helpers.
#include "core/clock.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quorvel {

std::int64_t now_unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
    auto secs = floor<seconds>(since_epoch);
    std::int64_t nanos = (since_epoch - secs).count();
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    if (nanos != 0) {
        char frac[32];
        if (nanos % 1000000 == 0) {
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
        } else if (nanos % 1000 == 0) {
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
        } else {
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        }
        out += frac;
    }
    out += "+00:00";
    return out;
}

std::vector<unsigned char> random_bytes(size_t count) {
    std::vector<unsigned char> out(count);
    size_t filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(out.data() + filled, count - filled, 0);
        if (got < 0) throw std::runtime_error("the system random source failed");
        filled += static_cast<size_t>(got);
    }
    return out;
}

std::string new_uuid_v4() {
    auto b = random_bytes(16);
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

}  // namespace quorvel
