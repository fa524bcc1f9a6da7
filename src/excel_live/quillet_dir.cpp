// Locating and making the Quillet folder.
#include "excel_live/quillet_dir.h"

#include "core/app_globals.h"
#include "core/ascii_case.h"
#include "core/os_error.h"
#include "excel_live/host_texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace quorvel {

Result<std::filesystem::path> quillet_dir_in(const std::optional<std::filesystem::path>& documents) {
    if (!documents || documents->empty()) return make_app_error(codes::kValidation, "No home folder");
    return *documents / "Quorvel";
}

Result<std::filesystem::path> quillet_dir() {
    return quillet_dir_in(DOCUMENTS_DIR.get());
}

Result<std::filesystem::path> ensure_quillet_dir_in(const std::optional<std::filesystem::path>& documents) {
    QV_TRY_ASSIGN(auto folder, quillet_dir_in(documents));
    // Each folder made here is the user's to write alone, whatever the umask (at 000 it would be 0777,
    // and anyone could put a workbook of their own, or a link, where the app saves the user's records).
    std::filesystem::path made;
    for (const std::filesystem::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0755) == 0) {
            ::chmod(made.c_str(), 0755);
        } else if (errno != EEXIST) {
            return make_app_error_owned(codes::kValidation, host_texts::host_error(os_error_text(errno)));
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return make_app_error_owned(codes::kValidation, host_texts::host_error(os_error_text(errno)));
    if (!S_ISDIR(st.st_mode))
        return make_app_error_owned(codes::kValidation, host_texts::host_error(os_error_text(ENOTDIR)));
    // One an earlier version made under a umask of 000 is closed to others' writes the same way.
    if (st.st_uid == ::geteuid() && (st.st_mode & 022) != 0) ::chmod(folder.c_str(), st.st_mode & 07755);
    return folder;
}

Result<std::filesystem::path> ensure_quillet_dir() {
    return ensure_quillet_dir_in(DOCUMENTS_DIR.get());
}

bool is_live_workbook_name(const std::string& name) {
    return ascii_iends_with(name, ".xlsx") && name.rfind("~$", 0) != 0;
}

std::vector<std::string> sweep_empty_reserved_workbooks(const std::filesystem::path& folder,
                                                        std::filesystem::file_time_type started) {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (is_live_workbook_name(it->path().filename().string())) candidates.push_back(it->path());
    }
    std::vector<std::string> removed;
    for (const std::filesystem::path& path : candidates) {
        std::error_code failed;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, failed)) || failed)
            continue;
        const auto size = std::filesystem::file_size(path, failed);
        if (failed || size != 0) continue;
        const auto changed = std::filesystem::last_write_time(path, failed);
        if (failed || changed >= started) continue;
        if (std::filesystem::remove(path, failed) && !failed) removed.push_back(path.filename().string());
    }
    return removed;
}

}  // namespace quorvel
