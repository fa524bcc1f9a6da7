// The model catalogue, the hardware readers on fixture text, and the recommendation's worked outcomes.
#include "inference/hardware.h"
#include "inference/model_registry.h"
#include "inference/recommendation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

// Binary gigabyte, 2^30 bytes. The RAM limits below are whole multiples of it, while the disk
// sizes are mostly written out in decimal bytes, so the two must not be mixed when a case is
// added.
constexpr std::uint64_t kGiB = 1073741824ull;

TEST(CatalogueTest, ListsFourEntriesInOrderWithNullChecksumAndAddress) {
    auto catalogue = builtin_model_catalogue();
    ASSERT_EQ(catalogue.size(), 4u);
    // The position counts as well as the set: the checks after the loop, and the model list the
    // commands return, address entries by index.
    const char* ids[] = {"qwen3.5-4b-q5_k_m", "granite4.1-8b-q4_k_m", "gemma4-26b-a4b-q4_0",
                         "nomic-embed-text-v1.5-q8"};
    for (size_t i = 0; i < 4; ++i) {
        auto json = model_catalog_entry_to_json(catalogue[i]);
        EXPECT_EQ(json["id"], ids[i]);
        EXPECT_TRUE(json["sha256"].is_null());
        EXPECT_TRUE(json["download_url"].is_null());
    }
    auto first = model_catalog_entry_to_json(catalogue[0]);
    std::string keys;
    // Iterating yields the keys in the order the object stores them, so this pins the serialised
    // field order. A JSON type that sorts its keys would fail here even with every field present.
    for (auto it = first.begin(); it != first.end(); ++it)
        keys += it.key() + " ";
    EXPECT_EQ(keys,
              "id display_name description kind hugging_face_repo hugging_face_file approximate_size_bytes "
              "context_length licence size_class family quant_label is_default_quant kv_bytes_per_token "
              "parameters min_ram_bytes recommended_ram_bytes recommended_vram_bytes disk_footprint_bytes "
              "sha256 download_url ");
    EXPECT_EQ(first["kind"], "chat");
    // The same 6 GiB is the edge of the "loadable" tier in WorkedOutcomes, where one byte less
    // turns the result into "fallback".
    EXPECT_EQ(first["min_ram_bytes"], 6 * kGiB);
    EXPECT_EQ(model_catalog_entry_to_json(catalogue[3])["kind"], "embedding");
    EXPECT_EQ(model_catalog_entry_to_json(catalogue[2])["size_class"], "large");
}

TEST(CatalogueTest, FindsIdsExactly) {
    EXPECT_NE(find_catalogue_model("qwen3.5-4b-q5_k_m"), nullptr);
    // Lookup neither folds case nor trims: a capital letter here, and a trailing space in the next
    // check, each make the id unknown.
    EXPECT_EQ(find_catalogue_model("Qwen3.5-4b-q5_k_m"), nullptr);
    EXPECT_EQ(find_catalogue_model("qwen3.5-4b-q5_k_m "), nullptr);
}

HardwareInfo machine(std::uint64_t ram, std::uint64_t free_disk, GpuInfo gpu = {}) {
    HardwareInfo hw;
    hw.total_ram_bytes = ram;
    hw.free_disk_bytes = free_disk;
    hw.gpu = std::move(gpu);
    return hw;
}

TEST(RecommendationTest, WorkedOutcomes) {
    // 500 GB of free disk is far above what any entry needs, so in rows that use it only memory or
    // graphics decides.
    const std::uint64_t plenty = 500000000000ull;
    // 3443763168 + 2147483648 = 5591246816 bytes. The table tries this value and one byte less to
    // fix the limit as inclusive.
    const std::uint64_t qwen_disk = 3443763168ull + 2 * kGiB;
    // Rows with 32 GiB of RAM show disk overruling memory. With 10000000000 bytes free the choice
    // drops to the 8B model but stays comfortable; with 5000000000, below the 5591246816 the
    // smallest chat model needs, the result is that model as "fallback" however much RAM there is.
    struct Case {
        HardwareInfo hw;
        std::string id, tier, confidence;
    };
    // clang-format off
    const Case cases[] = {
        {machine(40 * kGiB, plenty), "gemma4-26b-a4b-q4_0", "comfortable", "high"},
        {machine(20 * kGiB, plenty), "granite4.1-8b-q4_k_m", "comfortable", "high"},
        {machine(16 * kGiB, plenty), "granite4.1-8b-q4_k_m", "comfortable", "high"},
        {machine(12 * kGiB, plenty), "qwen3.5-4b-q5_k_m", "comfortable", "high"},
        {machine(8 * kGiB, plenty), "qwen3.5-4b-q5_k_m", "comfortable", "high"},
        {machine(7 * kGiB, plenty), "qwen3.5-4b-q5_k_m", "loadable", "high"},
        {machine(6 * kGiB, plenty), "qwen3.5-4b-q5_k_m", "loadable", "high"},
        {machine(6 * kGiB - 1, plenty), "qwen3.5-4b-q5_k_m", "fallback", "high"},
        {machine(4 * kGiB, plenty), "qwen3.5-4b-q5_k_m", "fallback", "high"},
        {machine(32 * kGiB, 10000000000ull), "granite4.1-8b-q4_k_m", "comfortable", "high"},
        {machine(32 * kGiB, 5000000000ull), "qwen3.5-4b-q5_k_m", "fallback", "high"},
        {machine(8 * kGiB, qwen_disk), "qwen3.5-4b-q5_k_m", "comfortable", "high"},      // footprint + exactly 2 GiB
        {machine(8 * kGiB, qwen_disk - 1), "qwen3.5-4b-q5_k_m", "fallback", "high"},
        {machine(64 * kGiB, plenty, {"nvidia", 8 * kGiB}), "qwen3.5-4b-q5_k_m", "comfortable", "high"},
        {machine(64 * kGiB, plenty, {"vulkan", std::nullopt}), "gemma4-26b-a4b-q4_0", "comfortable", "low"},
        {machine(4 * kGiB, plenty, {"apple_unified", 64 * kGiB}), "qwen3.5-4b-q5_k_m", "fallback", "high"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The graphics rows show which memory counts. An nvidia card with 8 GiB gives the result
        // of an 8 GiB machine despite 64 GiB of RAM. A vulkan card of unknown size is judged by
        // RAM, at low confidence. For apple_unified the 4 GiB of RAM decides, not the 64 GiB
        // reported as video memory.
        auto r = recommend_model(c.hw);
        EXPECT_EQ(r.model_id, c.id) << c.hw.total_ram_bytes << " " << c.hw.free_disk_bytes;
        EXPECT_EQ(r.tier, c.tier) << c.hw.total_ram_bytes << " " << c.hw.free_disk_bytes;
        EXPECT_EQ(r.confidence, c.confidence) << c.hw.gpu.kind;
    }
    // One sentence per tier, each built around the model's display name; 40, 7 and 4 GiB reach
    // comfortable, loadable and fallback.
    EXPECT_EQ(recommend_model(machine(40 * kGiB, plenty)).rationale,
              "Your computer can comfortably run Gemma 4 26B (MoE).");
    EXPECT_EQ(recommend_model(machine(7 * kGiB, plenty)).rationale,
              "Qwen3.5 4B will work, though replies may feel slower.");
    EXPECT_EQ(recommend_model(machine(4 * kGiB, plenty)).rationale,
              "Qwen3.5 4B is the smallest option; this machine is below the comfortable range.");
    auto json = model_recommendation_to_json(recommend_model(machine(8 * kGiB, plenty)));
    EXPECT_EQ(
        json.dump(),
        R"({"model_id":"qwen3.5-4b-q5_k_m","tier":"comfortable","confidence":"high","rationale":"Your computer can comfortably run Qwen3.5 4B."})");
}

TEST(HardwareReadersTest, MemoryAndProcessorFromProcText) {
    auto memory =
        parse_meminfo("MemTotal:       16318412 kB\nMemFree:  100 kB\nMemAvailable:   9000000 kB\n");
    EXPECT_EQ(memory.total_bytes, 16318412ull * 1024);
    EXPECT_EQ(memory.available_bytes, 9000000ull * 1024);
    // A reported availability of zero is replaced by the total, here 2048 kB = 2097152 bytes.
    EXPECT_EQ(parse_meminfo("MemTotal: 2048 kB\nMemAvailable: 0 kB\n").available_bytes, 2048ull * 1024);
    // Unreadable or empty text gives zeros rather than an error, so callers must treat 0 as
    // unknown.
    EXPECT_EQ(parse_meminfo("").total_bytes, 0u);

    std::string cpuinfo;
    // Core ids restart in each package: processor 5 is package 1, core 0, and processor 0 is
    // package 0, core 0. Cores must therefore be counted as distinct (package, core) pairs, which
    // gives 4; core ids alone would give 2.
    for (int p = 0; p < 8; ++p)  // two packages of two cores with two threads each
        cpuinfo += "processor\t: " + std::to_string(p) +
                   "\nmodel name\t:  Intel(R) Xeon(R) Gold  \nphysical id\t: " + std::to_string(p / 4) +
                   "\ncore id\t\t: " + std::to_string((p / 2) % 2) + "\n\n";
    // The padding around the name in the fixture is trimmed.
    EXPECT_EQ(parse_cpu_brand(cpuinfo), "Intel(R) Xeon(R) Gold");
    EXPECT_EQ(count_physical_cores(cpuinfo, 8), 4u);
    EXPECT_EQ(parse_cpu_brand("processor : 0\nBogoMIPS : 50\n"), "Unknown CPU");
    EXPECT_EQ(count_physical_cores("processor : 0\nprocessor : 1\n", 6), 6u);  // no core ids: logical count
}

TEST(HardwareReadersTest, ComputeThreadsComeFromTheSettingOnlyWhenItIsAPositiveNumber) {
    const char* before = std::getenv("QUORVEL_COMPUTE_THREADS");
    // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
    // Afterwards that pointer is only compared with null, to tell an unset variable from an empty
    // one.
    const std::string kept = before ? before : "";
    // The whole text has to be a number, so "3x" is refused instead of read as 3, and 99999999999
    // is refused because it does not fit an int.
    const std::pair<const char*, std::optional<int>> cases[] = {{"1", 1},
                                                                {"12", 12},
                                                                {"", std::nullopt},
                                                                {"0", std::nullopt},
                                                                {"-2", std::nullopt},
                                                                {"two", std::nullopt},
                                                                {"3x", std::nullopt},
                                                                {"99999999999", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        ::setenv("QUORVEL_COMPUTE_THREADS", text, 1);
        EXPECT_EQ(compute_threads_setting(), expected) << text;
    }
    ::unsetenv("QUORVEL_COMPUTE_THREADS");
    EXPECT_EQ(compute_threads_setting(), std::nullopt);
    if (before) ::setenv("QUORVEL_COMPUTE_THREADS", kept.c_str(), 1);
}

TEST(HardwareReadersTest, MountPointsAreReadWithoutPseudoFileSystems) {
    auto mounts = parse_mount_points(
        "proc /proc proc rw 0 0\n"
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sdb1 /home ext4 rw 0 0\n"
        "/dev/sdc1 /home2 ext4 rw 0 0\n"
        "/dev/sdd1 /mnt/My\\040Disk xfs rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n");
    // The mount table writes a space as the octal escape \040, which must be decoded or the path
    // would never match a real folder. File order is kept.
    EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/home", "/home2", "/mnt/My Disk"}));
}

// "/homes/models" starts with the text "/home" but lies outside that directory, so it belongs to
// "/". A relative path has no holder at all.
TEST(HardwareReadersTest, TheMountHoldingTheFolderIsTheLongestWholeComponentPrefix) {
    const std::vector<std::string> mounts = {"/", "/home", "/home2", "/mnt/My Disk"};
    // clang-format off
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/home/ann/.local/share/com.quorvel.app/models", "/home"},
        {"/homes/models", "/"},
        {"/mnt/My Disk/models", "/mnt/My Disk"},
        {"relative/models", std::nullopt},
    };
    // clang-format on
    for (const auto& [folder, expected] : cases)
        EXPECT_EQ(mount_holding(mounts, folder), expected) << folder;
    EXPECT_EQ(mount_holding({}, "/home/x"), std::nullopt);
}

TEST(HardwareReadersTest, ASpaceProbeThatHangsIsGivenUpAtItsLimit) {
    const auto started = std::chrono::steady_clock::now();
    // The probe captures nothing, since it may still be sleeping after the call has returned. The
    // 2 second bound leaves slack over the 100 ms limit yet stays under the 3 second sleep, so
    // waiting for the probe to finish would fail.
    auto hung = available_space_within("/mnt/dead", std::chrono::milliseconds(100), [](const std::string&) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return std::optional<std::uint64_t>(1);
    });
    EXPECT_EQ(hung, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // An answer within the limit is passed through; the 0 branch would expose a wrong mount being
    // handed to the probe.
    auto answered = available_space_within("/data", std::chrono::seconds(5), [](const std::string& mount) {
        return std::optional<std::uint64_t>(mount == "/data" ? 42 : 0);
    });
    EXPECT_EQ(answered, 42u);
}

TEST(HardwareReadersTest, FactsComeFromTheSourceAndGraphicsIsNeverProbed) {
    std::map<std::string, std::string> files = {
        {"/proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 4194304 kB\n"},
        {"/proc/cpuinfo", "processor : 0\nmodel name : Test CPU\n"},
        {"/proc/self/mounts", "/dev/a / ext4 rw 0 0\n/dev/b /data ext4 rw 0 0\n"},
    };
    SystemSource source;
    // Captures the map by reference, so clearing it later makes every read fail without building a
    // new source.
    source.read_text = [&](const std::string& path) -> std::optional<std::string> {
        auto it = files.find(path);
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::vector<std::string> asked;
    // Different sizes per mount reveal which one was used, and the recorded names reveal whether
    // others were queried too.
    source.available_space = [&](const std::string& mount) -> std::optional<std::uint64_t> {
        asked.push_back(mount);
        return mount == "/data" ? 5000u : 1000u;
    };
    // The processor text above has no core ids, so this count becomes cpu_cores.
    source.logical_processors = [] { return 3u; };
    auto json = hardware_info_to_json(read_hardware_info("/data/app/models", source));
    EXPECT_EQ(
        json.dump(),
        R"({"total_ram_bytes":8589934592,"available_ram_bytes":4294967296,"cpu_brand":"Test CPU","cpu_cores":3,)"
        R"("free_disk_bytes":5000,"gpu":{"kind":"none","vram_bytes":null}})");
    // Only the mount that holds the folder is asked: another one may be a dead network mount.
    EXPECT_EQ(asked, std::vector<std::string>{"/data"});
    // With nothing readable the facts degrade to zeros and a placeholder name. No mount is known
    // either, so the 1000 bytes the source would report for "/x" does not appear.
    files.clear();
    auto empty = read_hardware_info("/x", source);
    EXPECT_EQ(empty.total_ram_bytes, 0u);
    EXPECT_EQ(empty.cpu_brand, "Unknown CPU");
    EXPECT_EQ(empty.free_disk_bytes, 0u);
}

}  // namespace
}  // namespace quorvel
