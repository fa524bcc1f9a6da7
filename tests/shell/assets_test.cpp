// Serving the embedded front end: path rules, the page fallback, media types and the exact policy.
#include "shell/assets.h"
#include "shell/asset_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Builds an in-memory asset table that the serving tests read in place of the embedded one. Each
// raw file is compressed with brotli and gzip into the string vectors, and the table entries hold
// bare pointers into those strings, so the vectors must outlive the table and must not be resized
// or moved elsewhere once it is filled. The script hashes are computed from the raw bytes, not the
// compressed ones.
struct Fixture {
    std::vector<std::pair<std::string, std::string>> files;  // path, raw bytes
    std::vector<std::string> packed, gzipped;
    FrontEndAssets assets;

    explicit Fixture(std::vector<std::pair<std::string, std::string>> f) : files(std::move(f)) {
        // Puts the paths in ascending order, the order the last test demands of the embedded
        // table. Script hashes are collected in the same pass, so index-abc.js comes before
        // updater-def.js.
        std::sort(files.begin(), files.end());
        // Reserving up front keeps push_back from reallocating. A reallocation would move the
        // strings, and a short string keeps its bytes inside the object, so entries already
        // pointing at them would dangle.
        packed.reserve(files.size());
        gzipped.reserve(files.size());
        for (const auto& [path, raw] : files) {
            packed.push_back(brotli_compress(raw));
            gzipped.push_back(gzip_compress(raw));
            assets.entries.push_back({path, reinterpret_cast<const unsigned char*>(packed.back().data()),
                                      packed.back().size(), raw.size(),
                                      reinterpret_cast<const unsigned char*>(gzipped.back().data()),
                                      gzipped.back().size()});
            // The length check comes first because size() - 3 is unsigned: for a two-character
            // path it would wrap to a huge offset and substr would throw.
            if (path.size() > 3 && path.substr(path.size() - 3) == ".js") {
                assets.script_hashes.push_back(script_hash_source(raw));
            }
        }
        // Indexing alone inserts the key with an empty value, so the page is listed as having no
        // inline script hashes.
        assets.inline_hashes["/index.html"];
    }
};

// The table is built on the first call and then shared by the tests through this reference, so
// tests must only read it.
Fixture& site() {
    // The picture's bytes contain NULs, so its string is given an explicit length of 16; without
    // it the string would end after 8 bytes. Its .bin name says nothing about images, which makes
    // the expected image/png depend on the content.
    static Fixture fixture({
        {"/index.html", "<!doctype html><title>Quorvel</title><div id=\"root\"></div>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/assets/index-abc.js", "console.log('main')"},
        {"/assets/updater-def.js", "export {}"},
        {"/assets/index-abc.css", "body{}"},
        {"/assets/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/assets/picture.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"/assets/notes.txt", "plain words"},
        {"/assets/data.json", "{\"a\":1}"},
    });
    return fixture;
}

// Unknown paths get the page with a success result rather than an error, even under /assets/, so a
// missing script comes back as text/html. A directory with its own index.html wins over the root
// page, with or without the trailing slash, and a request lacking the leading slash still finds
// its file.
TEST(ServeAssetTest, PathsResolveToFilesOrFallBackToThePage) {
    struct Case {
        const char* request;
        const char* served;
        const char* type;
    };
    // clang-format off
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/data", "/index.html", "text/html"},
        {"/settings/", "/index.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
        {"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
        {"/assets/picture.bin", "/assets/picture.bin", "image/png"},
        {"/assets/notes.txt", "/assets/notes.txt", "text/plain"},
        {"/assets/data.json", "/assets/data.json", "application/json"},
        {"assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
        {"/../index.html", "/index.html", "text/html"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto served = serve_asset(site().assets, c.request);
        // An assertion that stops the test is needed here, because the lines below dereference the
        // result.
        ASSERT_TRUE(served.ok()) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->media_type, c.type) << c.request;
        // The policy must be present for .html files and absent for the others, judged by the path
        // served and not the one requested: /data carries one.
        EXPECT_EQ(served->content_security_policy.has_value(), served->path.ends_with(".html")) << c.request;
    }
    auto page = serve_asset(site().assets, "/data");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->body, "<!doctype html><title>Quorvel</title><div id=\"root\"></div>");
}

TEST(ServeAssetTest, PageCarriesThePolicyWithScriptHashesAppended) {
    auto page = serve_asset(site().assets, "/");
    ASSERT_TRUE(page.ok());
    ASSERT_TRUE(page->content_security_policy);
    const auto& hashes = site().assets.script_hashes;
    // Checked before hashes[0] and hashes[1] are read; the fixture holds exactly two .js files.
    ASSERT_EQ(hashes.size(), 2u);
    // The whole header is compared, so order and spacing count: hashes follow 'unsafe-inline' in
    // table order, one space apart, with the semicolon directly after the last.
    EXPECT_EQ(*page->content_security_policy,
              "default-src 'self'; script-src 'self' 'unsafe-inline' " + hashes[0] + " " + hashes[1] +
                  "; style-src 'self' 'unsafe-inline'; connect-src 'self' https://*.salesforce.com "
                  "https://*.force.com https://*.my.salesforce.com http://localhost:* http://127.0.0.1:*; "
                  "img-src 'self' data:");
    // SHA-256 of "abc", a published test vector.
    EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // With no hashes, the semicolon follows 'unsafe-inline' directly, with no stray space.
    EXPECT_EQ(content_security_policy({}),
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' https://*.salesforce.com https://*.force.com https://*.my.salesforce.com "
              "http://localhost:* http://127.0.0.1:*; img-src 'self' data:");
}

// Brotli wins whenever it is accepted, even when listed last, and "*" counts as accepting it. A
// weight of zero refuses a coding however it is written, so "br;q=0.000, gzip;q=0" leaves the
// plain file. Names match without regard to case but only as whole tokens, so "gzipped, brotli"
// selects nothing.
TEST(ServeEncodedAssetTest, AcceptEncodingPicksTheStoredBrotliOrGzipBytesElseThePlainFile) {
    struct Case {
        const char* accept;
        const char* coding;
    };
    // clang-format off
    const Case cases[] = {
        {"gzip, deflate, br",        "br"},
        {"br;q=1.0, gzip;q=0.8",     "br"},
        {"BR",                       "br"},
        {"gzip, deflate",            "gzip"},
        {"br;q=0, gzip",             "gzip"},
        {" gzip ; q=0.5",            "gzip"},
        {"*",                        "br"},
        {"br;q=0.000, gzip;q=0",     ""},
        {"deflate",                  ""},
        {"",                         ""},
        {"identity",                 ""},
        {"gzipped, brotli",          ""},
    };
    // clang-format on
    const std::string js = "console.log('main')";
    for (const auto& c : cases) {
        auto served = serve_encoded_asset(site().assets, "/assets/index-abc.js", c.accept);
        ASSERT_TRUE(served.ok()) << c.accept;
        EXPECT_EQ(served->content_encoding, c.coding) << c.accept;
        EXPECT_EQ(served->media_type, "text/javascript") << c.accept;
        EXPECT_FALSE(served->content_security_policy) << c.accept;
        const std::string body(served->body());
        // Comparing with freshly compressed bytes works only while the compressors give identical
        // output for identical input.
        if (served->content_encoding == "br")
            EXPECT_EQ(body, brotli_compress(js)) << c.accept;
        else if (served->content_encoding == "gzip")
            EXPECT_EQ(body, gzip_compress(js)) << c.accept;
        else
            EXPECT_EQ(body, js) << c.accept;
    }
    // Sniffing needs only the first bytes, and the page keeps its policy in every coding.
    auto picture = serve_encoded_asset(site().assets, "/assets/picture.bin", "br");
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture->media_type, "image/png");
    auto page = serve_encoded_asset(site().assets, "/data", "gzip");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_TRUE(page->content_security_policy);
    // With no entries there is no page to fall back to, so the call fails whatever coding is
    // accepted.
    EXPECT_FALSE(serve_encoded_asset(FrontEndAssets{}, "/", "br").ok());
}

TEST(ServeAssetTest, TableWithoutPageOrWithCorruptDataFails) {
    FrontEndAssets empty;
    EXPECT_FALSE(serve_asset(empty, "/").ok());

    static const unsigned char garbage[] = {1, 2, 3, 4};
    FrontEndAssets corrupt;
    // The entry claims that 4 bytes expand to 10, and the bytes are not a valid brotli stream. The
    // path is found, so the failure comes from unpacking and not from lookup.
    corrupt.entries.push_back({"/index.html", garbage, sizeof garbage, 10, nullptr, 0});
    auto served = serve_asset(corrupt, "/");
    ASSERT_FALSE(served.ok());
    EXPECT_EQ(served.error().message, "embedded asset is corrupt");
}

TEST(EmbeddedAssetsTest, HoldThePageSortedWithAHashForEveryScript) {
    const auto& assets = embedded_front_end_assets();
    ASSERT_NE(assets.find("/index.html"), nullptr);
    EXPECT_TRUE(assets.inline_hashes.count("/index.html"));
    std::vector<std::string> expected_hashes;
    for (size_t i = 0; i < assets.entries.size(); ++i) {
        const auto& entry = assets.entries[i];
        // Strictly less also rules out duplicate paths; the first entry has no predecessor to
        // compare with.
        if (i > 0) {
            EXPECT_LT(assets.entries[i - 1].path, entry.path);
        }
        auto raw = brotli_decompress(entry.data, entry.size, entry.raw_size);
        ASSERT_TRUE(raw.ok()) << entry.path;
        ASSERT_NE(entry.gzip_data, nullptr) << entry.path;
        // The stored gzip bytes must equal what gzip_compress produces now, so a change to its
        // settings requires the embedded table to be regenerated.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.gzip_data), entry.gzip_size),
                  gzip_compress(*raw))
            << entry.path;
        // Hashes are gathered in entry order, so the vector comparison below catches a missing,
        // extra or misplaced hash.
        if (entry.path.ends_with(".js")) expected_hashes.push_back(script_hash_source(*raw));
    }
    EXPECT_EQ(assets.script_hashes, expected_hashes);
    auto page = serve_asset(assets, "/");
    ASSERT_TRUE(page.ok());
    EXPECT_NE(page->body.find("<title>Quorvel</title>"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
