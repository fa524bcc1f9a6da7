// Address classes and the per-fetch guard, on addresses as the system resolver reads them.
#include "web/address_guard.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace quorvel {
namespace {

// The address the resolver makes of a numeric host, as libcurl would get it.
struct Resolved {
    sockaddr_storage storage{};
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Resolved resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    EXPECT_EQ(getaddrinfo(host.c_str(), "80", &hints, &found), 0) << host;
    Resolved out;
    if (found) {
        std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
        freeaddrinfo(found);
    }
    return out;
}

TEST(AddressGuardTest, ClassifiesEveryRangeIncludingShortAndMappedForms) {
    struct Case {
        const char* host;
        AddressClass expected;
    };
    // clang-format off
    const Case cases[] = {
        {"127.0.0.1", AddressClass::loopback},
        {"127.1", AddressClass::loopback},
        {"2130706433", AddressClass::loopback},
        {"0x7f.1", AddressClass::loopback},
        {"::1", AddressClass::loopback},
        {"::ffff:127.0.0.1", AddressClass::loopback},
        {"::127.0.0.1", AddressClass::loopback},
        {"64:ff9b::127.0.0.1", AddressClass::loopback},
        {"0.0.0.0", AddressClass::unspecified},
        {"::", AddressClass::unspecified},
        {"169.254.169.254", AddressClass::link_local},
        {"::ffff:169.254.169.254", AddressClass::link_local},
        {"fe80::1", AddressClass::link_local},
        {"224.0.0.1", AddressClass::multicast},
        {"ff02::1", AddressClass::multicast},
        {"240.0.0.1", AddressClass::reserved},
        {"255.255.255.255", AddressClass::reserved},
        {"192.0.2.10", AddressClass::reserved},
        {"198.18.0.1", AddressClass::reserved},
        {"2001:db8::1", AddressClass::reserved},
        {"10.0.0.1", AddressClass::private_net},
        {"172.16.0.1", AddressClass::private_net},
        {"172.31.255.255", AddressClass::private_net},
        {"192.168.1.1", AddressClass::private_net},
        {"100.64.0.1", AddressClass::private_net},
        {"::ffff:10.0.0.1", AddressClass::private_net},
        {"fd00::1", AddressClass::private_net},
        {"172.32.0.1", AddressClass::public_net},
        {"8.8.8.8", AddressClass::public_net},
        {"2606:4700::1111", AddressClass::public_net},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(classify_address(resolve(c.host).get()), c.expected) << c.host;
}

TEST(AddressGuardTest, PrivateRangesOpenOnlyToTypedAddressesAndOnlyBeforeAPublicHop) {
    const std::string refused = "site.test is on a local or private network, so it is not fetched";
    AddressGuard from_record(false, false);
    EXPECT_EQ(from_record.check(resolve("10.0.0.1").get(), "site.test").error(),
              make_app_error(codes::kValidation, refused));
    EXPECT_TRUE(from_record.check(resolve("8.8.8.8").get(), "site.test").ok());

    AddressGuard typed(true, false);
    EXPECT_TRUE(typed.check(resolve("10.0.0.1").get(), "site.test").ok());
    EXPECT_FALSE(typed.check(resolve("127.0.0.1").get(), "site.test").ok());
    EXPECT_FALSE(typed.check(resolve("169.254.169.254").get(), "site.test").ok());
    EXPECT_TRUE(typed.check(resolve("8.8.8.8").get(), "site.test").ok());
    EXPECT_EQ(typed.check(resolve("192.168.1.1").get(), "site.test").error().message, refused);
}

TEST(AddressGuardTest, TestFetchesReachLoopbackAndNothingElse) {
    AddressGuard guard(true, true);
    EXPECT_TRUE(guard.check(resolve("127.0.0.1").get(), "h").ok());
    EXPECT_TRUE(guard.check(resolve("::1").get(), "h").ok());
    // Even what the rules allow stays unreached.
    auto public_address = guard.check(resolve("8.8.8.8").get(), "h");
    ASSERT_FALSE(public_address.ok());
    EXPECT_EQ(public_address.error().code, codes::kApi);
    EXPECT_EQ(guard.check(resolve("169.254.169.254").get(), "h").error().code, codes::kValidation);
}

}  // namespace
}  // namespace quorvel
