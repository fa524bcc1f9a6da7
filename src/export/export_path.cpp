// resolve_export_path: lexical only; the write itself reports a folder that does not exist.
#include "export/export_path.h"

#include "core/paths.h"

namespace quorvel {

Result<std::string> resolve_export_path(const std::string& path,
                                        const std::optional<std::filesystem::path>& documents) {
    if (path.empty()) return make_app_error(codes::kValidation, "Give the name of the file to write");
    if (auto fault = path_text_fault(path))
        return make_app_error_owned(codes::kValidation, "Can't write the file: " + *fault);
    const std::filesystem::path given(path);
    if (given.is_absolute()) return path;
    if (!documents || documents->empty())
        return make_app_error_owned(
            codes::kValidation,
            "Give the full path of the file to write: there is no Documents folder for " + path);
    // A name is taken inside Documents; one that leads out of it ("../../x.csv") is no such name.
    const std::filesystem::path inside = given.lexically_normal();
    if (!inside.empty() && *inside.begin() == "..")
        return make_app_error_owned(codes::kValidation, "Give the full path of the file to write: " + path +
                                                            " leads out of the Documents folder");
    return (*documents / inside).lexically_normal().string();
}

}  // namespace quorvel
