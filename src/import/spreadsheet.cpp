// Choosing a workbook reader by file type, or by the file's first bytes when the extension names none.
#include "import/spreadsheet.h"

#include <cstdio>

namespace quorvel {
namespace {

bool is_zip_signature(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char sig[4] = {};
    size_t got = std::fread(sig, 1, 4, file);
    std::fclose(file);
    return got == 4 && sig[0] == 'P' && sig[1] == 'K';
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path,
                                                const SpreadsheetLimits& limits) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlam")
        return open_xlsx_workbook(path, limits);
    if (extension == "xlsb" || extension == "xls" || extension == "xla" || extension == "ods")
        return make_app_error(codes::kIo, "Unsupported workbook format: " + extension);
    // No usable extension: try each reader this build has.
    if (is_zip_signature(path)) {
        auto opened = open_xlsx_workbook(path, limits);
        if (opened.ok()) return opened;
    }
    return make_app_error(codes::kIo, "Cannot detect file format");
}

}  // namespace quorvel
