// Update signatures with a key pair made by minisign at test time, and the updater against a
// loopback manifest server.
#include "shell/updater.h"
#include "shell/minisign.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <cstdlib>
#include <thread>

namespace quorvel {
namespace {

std::string base64(const std::string& text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

class MinisignKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v minisign >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "minisign is not installed";
        make_key("key", pubkey_);
        make_key("other", other_pubkey_);
        package_ = "update package bytes\n" + std::string(1000, 'x');
        testing::write_file(dir_ / "package.bin", package_);
        signature_ = sign("key", "package.bin", "");
        legacy_signature_ = sign("key", "package.bin", "-l");
    }

    void make_key(const std::string& name, std::string& pubkey_out) {
        std::string command = "cd '" + dir_.path().string() + "' && minisign -G -W -p " + name + ".pub -s " +
                              name + ".key >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        pubkey_out = testing::read_file(dir_ / (name + ".pub"));
    }

    std::string sign(const std::string& key, const std::string& file, const std::string& flags) {
        std::string sig = file + "." + key + flags + ".minisig";
        std::string command = "cd '" + dir_.path().string() + "' && minisign -S " + flags + " -s " + key +
                              ".key -x " + sig + " -t 'quorvel 0.4.0' -m " + file + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return testing::read_file(dir_ / sig);
    }

    testing::TempDir dir_;
    std::string pubkey_, other_pubkey_, package_, signature_, legacy_signature_;
};

TEST_F(MinisignKeysTest, AcceptsOnlyTheSignedBytesUnderTheRightKey) {
    EXPECT_TRUE(verify_minisign(pubkey_, signature_, package_).ok());
    EXPECT_TRUE(
        verify_minisign(base64(pubkey_), base64(signature_), package_).ok());  // as the settings hold them
    EXPECT_TRUE(verify_minisign(pubkey_, legacy_signature_, package_).ok());

    std::string tampered = package_;
    tampered[5] ^= 1;
    auto refused = verify_minisign(pubkey_, signature_, tampered);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the signature does not match the file");
    EXPECT_FALSE(verify_minisign(pubkey_, legacy_signature_, package_ + "!").ok());
    EXPECT_EQ(verify_minisign(other_pubkey_, signature_, package_).error().message,
              "the signature was made with another key");

    std::string forged_comment = signature_;
    auto at = forged_comment.find("quorvel 0.4.0");
    ASSERT_NE(at, std::string::npos);
    forged_comment.replace(at, 13, "quorvel 9.9.9");
    EXPECT_EQ(verify_minisign(pubkey_, forged_comment, package_).error().message,
              "the trusted comment's signature does not match");

    EXPECT_FALSE(verify_minisign(pubkey_, "untrusted comment: x\nnot base64\n", package_).ok());
    EXPECT_FALSE(verify_minisign("", signature_, package_).ok());
}

TEST_F(MinisignKeysTest, UpdaterVerifiesTheDownloadBeforeAnythingElse) {
    httplib::Server server;
    std::string manifest;
    std::string served_package = package_;
    server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest, "application/json");
    });
    server.Get("/package.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(served_package, "application/octet-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto make_manifest = [&](const std::string& version) {
        nlohmann::json m = {{"version", version},
                            {"notes", "Faster pulls"},
                            {"pub_date", "2026-01-02T03:04:05Z"},
                            {"platforms",
                             {{updater_platform_key(),
                               {{"url", base + "/package.bin"}, {"signature", base64(signature_)}}}}}};
        return m.dump();
    };
    UpdaterSettings settings{{base + "/latest.json"}, base64(pubkey_), "passive"};
    Updater updater(settings, "0.3.4");

    manifest = make_manifest("0.4.0");
    auto offered = updater.check();
    ASSERT_TRUE(offered.ok()) << offered.error().message;
    ASSERT_TRUE(offered.value());
    EXPECT_EQ(offered.value()->version, "0.4.0");
    EXPECT_EQ(offered.value()->notes, "Faster pulls");
    EXPECT_EQ(offered.value()->pub_date, "2026-01-02T03:04:05Z");

    auto downloaded = updater.download();
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
    EXPECT_EQ(*downloaded, package_);
    EXPECT_EQ(updater.install().error().message, "Installing updates is not supported on this system");

    served_package[0] ^= 1;
    auto tampered = updater.install();
    ASSERT_FALSE(tampered.ok());
    EXPECT_EQ(tampered.error().message,
              "Update signature verification failed: the signature does not match the file");

    manifest = make_manifest("0.3.4");
    auto same = updater.check();
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same.value());
    EXPECT_EQ(updater.install().error().message, "No update is available");

    manifest = "not json";
    EXPECT_EQ(updater.check().error().message, "Invalid update manifest: not a JSON object");

    server.stop();
    thread.join();
}

TEST(UpdaterTest, ExplainsAMissingKeyOrEndpointAndRefusesPlainHttpToOtherHosts) {
    EXPECT_NE(Updater({{"https://example.invalid/latest.json"}, "", ""}, "0.3.4")
                  .check()
                  .error()
                  .message.find("pubkey"),
              std::string::npos);
    EXPECT_NE(Updater({{}, "key", ""}, "0.3.4").check().error().message.find("endpoint"), std::string::npos);
    EXPECT_EQ(fetch_update_url("http://example.invalid/latest.json").error().message,
              "Update addresses must use https: http://example.invalid/latest.json");
    EXPECT_FALSE(fetch_update_url("ftp://example.invalid/x").ok());
}

TEST(UpdaterTest, ComparesVersionsNumerically) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // clang-format off
    const Case cases[] = {
        {"0.3.5", "0.3.4", true},
        {"0.10.0", "0.9.9", true},
        {"v1.0.0", "0.3.4", true},
        {"0.3.4", "0.3.4", false},
        {"0.3.3", "0.3.4", false},
        {"1.0.0-beta.1", "1.0.0", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto newer = is_newer_version(c.candidate, c.current);
        ASSERT_TRUE(newer.ok()) << c.candidate;
        EXPECT_EQ(*newer, c.newer) << c.candidate;
    }
    EXPECT_FALSE(is_newer_version("1.2", "0.3.4").ok());
    EXPECT_FALSE(is_newer_version("", "0.3.4").ok());
}

}  // namespace
}  // namespace quorvel
