// Which networks a page fetch may reach: the class of every address a socket is about to be opened to,
// and the per-fetch guard that refuses local and (mostly) private addresses after name resolution.
#pragma once

#include "core/app_error.h"

#include <string_view>

struct sockaddr;

namespace quorvel {

enum class AddressClass {
    public_net,
    private_net,  // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7
    loopback,     // 127/8, ::1
    unspecified,  // 0/8, ::
    link_local,   // 169.254/16, fe80::/10
    multicast,    // 224/4, ff00::/8
    reserved,     // documentation, benchmarking, 240/4, broadcast, IPv6 outside 2000::/3 and the rest
};

// IPv4-mapped, IPv4-compatible and NAT64 IPv6 addresses are classed by the IPv4 address they carry.
// Anything that is neither IPv4 nor IPv6 is reserved.
AddressClass classify_address(const sockaddr* address);

// The state of one fetch: private ranges are open only while `allow_private` holds and no public address
// has been reached yet (a public site may not redirect into the intranet), the rest of the local classes
// never. `loopback_only` serves test and benchmark fixtures alone: loopback is then allowed, and any
// address the rules would allow is refused all the same, so such a fetch never leaves the machine.
class AddressGuard {
  public:
    AddressGuard(bool allow_private, bool loopback_only)
        : allow_private_(allow_private), loopback_only_(loopback_only) {}

    // VALIDATION_ERROR "{host} is on a local or private network, so it is not fetched" for a refused
    // address; API_ERROR for a non-loopback address under `loopback_only`.
    Status check(const sockaddr* address, std::string_view host);

  private:
    bool allow_private_;
    bool loopback_only_;
    bool public_seen_ = false;
};

}  // namespace quorvel
