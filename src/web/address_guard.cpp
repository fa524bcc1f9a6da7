// Address classes by range, and the guard that decides from them per fetch.
#include "web/address_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvel {

namespace {

AddressClass classify_v4(uint32_t a) {
    auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x00000000, 8)) return AddressClass::unspecified;
    if (in(0x7f000000, 8)) return AddressClass::loopback;
    if (in(0xa9fe0000, 16)) return AddressClass::link_local;
    if (in(0xe0000000, 4)) return AddressClass::multicast;
    if (in(0xf0000000, 4)) return AddressClass::reserved;  // 240/4 and the broadcast address
    if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) || in(0x64400000, 10))
        return AddressClass::private_net;
    // IETF protocol assignments, the three documentation ranges, benchmarking, the old 6to4 relay.
    if (in(0xc0000000, 24) || in(0xc0000200, 24) || in(0xc6336400, 24) || in(0xcb007100, 24) ||
        in(0xc6120000, 15) || in(0xc0586300, 24))
        return AddressClass::reserved;
    return AddressClass::public_net;
}

uint32_t v4_at(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

AddressClass classify_v6(const uint8_t* b) {
    static const uint8_t zero[16] = {};
    auto prefix = [b](std::initializer_list<uint8_t> head) {
        return std::memcmp(b, head.begin(), head.size()) == 0;
    };
    if (std::memcmp(b, zero, 16) == 0) return AddressClass::unspecified;
    if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return AddressClass::loopback;
    // ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible) and 64:ff9b::a.b.c.d (NAT64) reach that IPv4 host.
    if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff) return classify_v4(v4_at(b + 12));
    if (std::memcmp(b, zero, 12) == 0) return classify_v4(v4_at(b + 12));
    if (prefix({0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0})) return classify_v4(v4_at(b + 12));
    if (b[0] == 0xff) return AddressClass::multicast;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressClass::link_local;
    if ((b[0] & 0xfe) == 0xfc) return AddressClass::private_net;
    if ((b[0] & 0xe0) != 0x20) return AddressClass::reserved;             // outside global unicast 2000::/3
    if (prefix({0x20, 0x01, 0x0d, 0xb8})) return AddressClass::reserved;  // documentation
    return AddressClass::public_net;
}

std::string address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace

AddressClass classify_address(const sockaddr* address) {
    if (!address) return AddressClass::reserved;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return classify_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return classify_v6(v6->sin6_addr.s6_addr);
    }
    return AddressClass::reserved;
}

Status AddressGuard::check(const sockaddr* address, std::string_view host) {
    const AddressClass kind = classify_address(address);
    if (loopback_only_ && kind == AddressClass::loopback) return ok_status();
    const bool allowed = kind == AddressClass::public_net ||
                         (kind == AddressClass::private_net && allow_private_ && !public_seen_);
    if (!allowed)
        return make_app_error_owned(
            codes::kValidation,
            std::string(host) + " is on a local or private network, so it is not fetched");
    if (loopback_only_)
        return make_app_error_owned(codes::kApi, "a test fetch stays on loopback, so " +
                                                     address_text(address) + " is never connected to");
    if (kind == AddressClass::public_net) public_seen_ = true;
    return ok_status();
}

}  // namespace quorvel
