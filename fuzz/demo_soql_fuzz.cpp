// libFuzzer entry for the demo org's SOQL evaluator: any input must give records or an error, and
// everything it answers must be valid UTF-8 that writes out as JSON.
#include "core/utf8.h"
#include "salesforce/demo.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string soql(reinterpret_cast<const char*>(data), size);
    auto result = demo::run_demo_soql(soql);
    if (!result.ok()) {
        if (!utf8_valid(result.error().message) || !utf8_valid(result.error().code)) std::abort();
        return 0;
    }
    if (result->records.size() > result->total_size) std::abort();
    for (const auto& record : result->records) {
        std::string text = record.dump();  // throws, and so crashes, on invalid UTF-8
        if (!utf8_valid(text)) std::abort();
    }
    // Date literals and the dated sample records on a day the input picks, far past and future included.
    std::int64_t day = 0;
    for (std::size_t i = 0; i < size && i < 3; ++i)
        day = day * 256 + data[i];
    auto dated = demo::run_demo_soql(soql, (day - 8'000'000) * 86400);
    if (dated.ok() && dated->records.size() > dated->total_size) std::abort();
    demo::demo_like_matches(soql, soql.substr(size / 2));
    return 0;
}
