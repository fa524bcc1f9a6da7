// Hardware facts from /proc text and statvfs.
#include "inference/hardware.h"

#include "core/runtime.h"
#include "core/white_space.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace quorvel {

namespace {

// Each line as "key: value", with both sides trimmed.
template <typename F>
void for_each_field(std::string_view text, F&& visit) {
    // An empty text, or one that ends in a newline, still gives one last visit with an empty key.
    // The callers here ignore it because they act only on the key names they know.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Only the first colon splits the line, so a value keeps its own: "model name : A: B"
        // gives the value "A: B".
        if (auto colon = line.find(':'); colon != std::string_view::npos)
            visit(trim_unicode_white_space(line.substr(0, colon)),
                  trim_unicode_white_space(line.substr(colon + 1)));
        else
            visit(trim_unicode_white_space(line), std::string_view());
        start = end + 1;
    }
}

// Stops at the first character that is not a digit, which drops the unit: "16384 kB" gives 16384.
// Text that does not begin with a digit gives 0.
std::uint64_t leading_number(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The mounts table writes a space inside a path as the octal escape \040, here 0*64 + 4*8 + 0 =
// 32. A backslash without three octal digits after it is copied as it stands.
std::string unescape_mount(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto octal = field.substr(i + 1, 3);
            bool digits = true;
            for (char c : octal)
                digits = digits && c >= '0' && c <= '7';
            if (digits) {
                out += static_cast<char>((octal[0] - '0') * 64 + (octal[1] - '0') * 8 + (octal[2] - '0'));
                // Passes over the three digits; the loop's own increment passes over the
                // backslash.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Compares whole path components, not characters, so /data holds /data/models but not /database.
bool is_prefix_by_components(const std::filesystem::path& prefix, const std::filesystem::path& path) {
    auto p = path.begin();
    for (const auto& part : prefix) {
        if (part.empty()) continue;  // a trailing separator
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

}  // namespace

MemoryFacts parse_meminfo(std::string_view text) {
    MemoryFacts facts;
    for_each_field(text, [&](std::string_view key, std::string_view value) {
        // The kernel counts in units of 1024 bytes, so "16384 kB" becomes 16777216 bytes.
        if (key == "MemTotal") facts.total_bytes = leading_number(value) * 1024;
        if (key == "MemAvailable") facts.available_bytes = leading_number(value) * 1024;
    });
    // This also covers a text with no MemAvailable line. When both lines are absent, both facts
    // stay 0.
    if (facts.available_bytes == 0) facts.available_bytes = facts.total_bytes;
    return facts;
}

std::string parse_cpu_brand(std::string_view cpuinfo) {
    std::optional<std::string> brand;
    for_each_field(cpuinfo, [&](std::string_view key, std::string_view value) {
        // The first "model name" wins even if its value is empty; the fallback name is used only
        // when no such line was seen.
        if (!brand && key == "model name") brand = std::string(value);
    });
    return brand.value_or("Unknown CPU");
}

// Each "processor" line opens a new record, and a record counts by its pair of ids. Four logical
// processors with pairs (0,0), (0,1), (0,0), (0,1) leave two entries in the set, so two cores.
std::uint32_t count_physical_cores(std::string_view cpuinfo, std::uint32_t logical) {
    std::set<std::pair<std::string, std::string>> cores;
    std::string physical, core;
    bool has_core = false;
    // Stores the record gathered so far and clears it, so that ids never leak into the next
    // processor. A record without a "core id" adds nothing.
    auto flush = [&] {
        if (has_core) cores.emplace(physical, core);
        physical.clear();
        core.clear();
        has_core = false;
    };
    for_each_field(cpuinfo, [&](std::string_view key, std::string_view value) {
        if (key == "processor") flush();
        if (key == "physical id") physical = std::string(value);
        if (key == "core id") {
            core = std::string(value);
            has_core = true;
        }
    });
    // No further "processor" line follows the last record, so it has to be stored here or its core
    // would be lost.
    flush();
    return cores.empty() ? logical : static_cast<std::uint32_t>(cores.size());
}

std::vector<std::string> parse_mount_points(std::string_view mounts) {
    static const std::set<std::string, std::less<>> pseudo = {
        "proc",   "sysfs",   "devtmpfs",    "devpts",     "cgroup",    "cgroup2",  "securityfs",
        "pstore", "debugfs", "tracefs",     "mqueue",     "hugetlbfs", "fusectl",  "configfs",
        "bpf",    "autofs",  "binfmt_misc", "rpc_pipefs", "nsfs",      "efivarfs", "ramfs"};
    std::vector<std::string> out;
    std::istringstream lines{std::string(mounts)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mount_point, type;
        // Splitting on white space is sound because spaces inside a mount point are still escaped
        // at this stage; unescaping comes after. Lines with fewer than three fields are skipped.
        if (!(fields >> device >> mount_point >> type)) continue;
        if (pseudo.count(type)) continue;
        out.push_back(unescape_mount(mount_point));
    }
    return out;
}

std::optional<std::string> mount_holding(const std::vector<std::string>& mount_points,
                                         const std::filesystem::path& folder) {
    // Normalizing works on the text alone: "/a/../b" becomes "/b", but symbolic links are not
    // followed. A relative folder matches no absolute mount point, so the result is then empty.
    const std::filesystem::path target = folder.lexically_normal();
    std::optional<std::string> best;
    size_t best_length = 0;
    for (const std::string& mount_point : mount_points) {
        const std::filesystem::path mount = std::filesystem::path(mount_point).lexically_normal();
        if (!is_prefix_by_components(mount, target)) continue;
        const size_t length = mount.string().size();
        // For /home/u/models both "/" and "/home" match, and "/home" wins with length 5 over 1.
        // The caller gets the mount point as it was listed, not its normalized form.
        if (!best || length > best_length) {
            best = mount_point;
            best_length = length;
        }
    }
    return best;
}

std::optional<std::uint64_t> available_space_within(
    const std::string& mount_point, std::chrono::milliseconds limit,
    std::function<std::optional<std::uint64_t>(const std::string&)> probe) {
    // The promise is shared with the task because the caller may give up first. A late probe then
    // still has a live place to put its answer, which nobody reads.
    auto answer = std::make_shared<std::promise<std::optional<std::uint64_t>>>();
    std::future<std::optional<std::uint64_t>> future = answer->get_future();
    Runtime::instance().post_blocking(
        [answer, mount_point, probe = std::move(probe)] { answer->set_value(probe(mount_point)); });
    // The wait starts once the task is posted, so time spent before the probe begins counts too.
    // Dropping a future that came from a promise does not block, so returning early really is
    // early.
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

SystemSource real_system_source() {
    SystemSource source;
    source.read_text = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        if (!in) return std::nullopt;
        std::ostringstream text;
        // Files under /proc report a size of 0, so the stream is copied to its end instead of
        // being read by size.
        text << in.rdbuf();
        return text.str();
    };
    source.available_space = [](const std::string& mount_point) -> std::optional<std::uint64_t> {
        // A hung network or FUSE mount never answers: the answer is given up after a second, and the
        // probe left waiting holds a blocking thread, never the caller.
        return available_space_within(mount_point, std::chrono::seconds(1),
                                      [](const std::string& path) -> std::optional<std::uint64_t> {
                                          struct statvfs stats {};
                                          if (statvfs(path.c_str(), &stats) != 0) return std::nullopt;
                                          // f_bavail counts the blocks open to unprivileged users,
                                          // in units of f_frsize: 1000 blocks of 4096 bytes give
                                          // 4096000. The cast comes first so the product is
                                          // computed in 64 bits.
                                          return static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
                                      });
    };
    source.logical_processors = [] {
        // The standard library may return 0 here when it cannot tell, and that 0 is then the core
        // count if cpuinfo has no core ids.
        return static_cast<std::uint32_t>(std::thread::hardware_concurrency());
    };
    return source;
}

// A source that cannot be read is passed on as empty text, so each parser supplies its own
// fallback. The gpu field keeps its defaults.
HardwareInfo read_hardware_info(const std::filesystem::path& models_folder, const SystemSource& source) {
    HardwareInfo info;
    const MemoryFacts memory = parse_meminfo(source.read_text("/proc/meminfo").value_or(""));
    info.total_ram_bytes = memory.total_bytes;
    info.available_ram_bytes = memory.available_bytes;
    const std::string cpuinfo = source.read_text("/proc/cpuinfo").value_or("");
    info.cpu_brand = parse_cpu_brand(cpuinfo);
    info.cpu_cores = count_physical_cores(cpuinfo, source.logical_processors());
    // Only the mount that holds the models folder is asked: any other may be a dead network mount.
    const auto mount =
        mount_holding(parse_mount_points(source.read_text("/proc/self/mounts").value_or("")), models_folder);
    // A result of 0 can mean a full disk, no matching mount or no answer in time; the caller
    // cannot tell these apart.
    if (mount) info.free_disk_bytes = source.available_space(*mount).value_or(0);
    return info;
}

// Reads only the memory text, so unlike read_hardware_info it never waits on a disk probe.
std::uint64_t total_ram_bytes(const SystemSource& source) {
    return parse_meminfo(source.read_text("/proc/meminfo").value_or("")).total_bytes;
}

nlohmann::ordered_json hardware_info_to_json(const HardwareInfo& info) {
    nlohmann::ordered_json gpu;
    gpu["kind"] = info.gpu.kind;
    // An unknown size is written as null, so the key is present either way.
    gpu["vram_bytes"] = info.gpu.vram_bytes ? nlohmann::ordered_json(*info.gpu.vram_bytes) : nullptr;
    nlohmann::ordered_json j;
    j["total_ram_bytes"] = info.total_ram_bytes;
    j["available_ram_bytes"] = info.available_ram_bytes;
    j["cpu_brand"] = info.cpu_brand;
    j["cpu_cores"] = info.cpu_cores;
    j["free_disk_bytes"] = info.free_disk_bytes;
    j["gpu"] = gpu;
    return j;
}

std::optional<int> compute_threads_setting() {
    const char* text = std::getenv("QUORVEL_COMPUTE_THREADS");
    if (!text || !*text) return std::nullopt;
    int value = 0;
    for (const char* c = text; *c; ++c) {
        // The bound is tested before the next digit is added, which keeps the int from
        // overflowing: "10009" is the largest value accepted, while "10010" fails at its last
        // digit. Signs and spaces are refused as well.
        if (*c < '0' || *c > '9' || value > 1000) return std::nullopt;
        value = value * 10 + (*c - '0');
    }
    if (value < 1) return std::nullopt;
    return value;
}

}  // namespace quorvel
