// list_folder with std::filesystem, every failure taken as an error code rather than an exception.
#include "shell/folder_listing.h"

#include "core/ascii_case.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    bool dir = false;
    std::optional<std::uintmax_t> size;
};

}  // namespace

Result<nlohmann::ordered_json> list_folder(const std::optional<std::string>& path, const std::string& home) {
    const std::string asked = path.value_or(home);
    if (asked.empty() || asked.front() != '/')
        return make_app_error_owned(codes::kValidation, "Give the full path of a folder, starting with /");
    const fs::path folder = fs::path(asked).lexically_normal();
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec || !fs::exists(status)) return make_app_error_owned(codes::kValidation, "No folder at " + asked);
    if (!fs::is_directory(status))
        return make_app_error_owned(codes::kValidation, asked + " is not a folder");

    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return make_app_error_owned(codes::kValidation, "The folder " + asked + " cannot be read");
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        Entry entry;
        entry.name = it->path().filename().string();
        std::error_code kind_ec;
        // Follows links, so a link to a folder opens like a folder.
        entry.dir = it->is_directory(kind_ec);
        if (!entry.dir && !kind_ec) {
            std::error_code size_ec;
            auto size = it->file_size(size_ec);
            if (!size_ec) entry.size = size;
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.dir != b.dir) return a.dir;
        const std::string la = ascii_lowered(a.name), lb = ascii_lowered(b.name);
        return la != lb ? la < lb : a.name < b.name;
    });

    std::string shown = folder.string();
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    nlohmann::ordered_json out;
    out["path"] = shown;
    out["parent"] = shown == "/" ? nlohmann::ordered_json()
                                 : nlohmann::ordered_json(fs::path(shown).parent_path().string());
    out["entries"] = nlohmann::ordered_json::array();
    for (const Entry& entry : entries) {
        nlohmann::ordered_json item;
        item["name"] = entry.name;
        item["dir"] = entry.dir;
        if (entry.size) item["size"] = *entry.size;
        out["entries"].push_back(std::move(item));
    }
    return out;
}

}  // namespace quorvel
