// The machine's facts for the model screens: memory, processor, the disk that holds the models folder
// (graphics adapters are not probed). Readers take the text of /proc files, so tests feed fixtures; a
// missing or unreadable source gives zeros, "Unknown CPU" or the logical-processor count, never an error.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct GpuInfo {
    std::string kind = "none";  // "apple_unified", "nvidia", "vulkan" or "none"
    std::optional<std::uint64_t> vram_bytes;
};

struct HardwareInfo {
    std::uint64_t total_ram_bytes = 0;
    std::uint64_t available_ram_bytes = 0;
    std::string cpu_brand;
    std::uint32_t cpu_cores = 0;
    std::uint64_t free_disk_bytes = 0;
    GpuInfo gpu;
};

struct MemoryFacts {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;  // the total when the system reports 0
};

// /proc/meminfo: MemTotal and MemAvailable (kB).
MemoryFacts parse_meminfo(std::string_view text);
// /proc/cpuinfo: the first "model name", trimmed; "Unknown CPU" without one.
std::string parse_cpu_brand(std::string_view cpuinfo);
// /proc/cpuinfo: distinct (physical id, core id) pairs; `logical` when the text has none.
std::uint32_t count_physical_cores(std::string_view cpuinfo, std::uint32_t logical);
// /proc/self/mounts: the mount points of real file systems (pseudo file systems left out), unescaped.
std::vector<std::string> parse_mount_points(std::string_view mounts);
// The longest of `mount_points` that is a whole-component prefix of `folder`, or nothing.
std::optional<std::string> mount_holding(const std::vector<std::string>& mount_points,
                                         const std::filesystem::path& folder);

// Where the facts come from: the real system, or fixtures in tests.
struct SystemSource {
    std::function<std::optional<std::string>(const std::string& path)> read_text;
    std::function<std::optional<std::uint64_t>(const std::string& mount_point)> available_space;
    std::function<std::uint32_t()> logical_processors;
};
// The system's available_space: `probe` (statvfs) runs on the blocking pool, and nothing comes back
// when it has not answered within `limit`.
std::optional<std::uint64_t> available_space_within(
    const std::string& mount_point, std::chrono::milliseconds limit,
    std::function<std::optional<std::uint64_t>(const std::string&)> probe);
SystemSource real_system_source();

HardwareInfo read_hardware_info(const std::filesystem::path& models_folder,
                                const SystemSource& source = real_system_source());
// Installed physical memory, as the chat loader sizes its context from it.
std::uint64_t total_ram_bytes(const SystemSource& source = real_system_source());

nlohmann::ordered_json hardware_info_to_json(const HardwareInfo& info);

// The worker-thread count that QUORVEL_COMPUTE_THREADS sets for the tensor library (a positive number),
// or nothing when it is unset or not one. The tests set 1: their tiny models do too little work per step
// for several threads to meet at every step's barrier without spinning away a shared machine's cores.
std::optional<int> compute_threads_setting();

}  // namespace quorvel
