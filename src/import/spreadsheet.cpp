// Choosing a workbook reader by file type, or trying each reader in turn when the extension names none.
#include "import/spreadsheet.h"

namespace quorvel {

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path,
                                                const SpreadsheetLimits& limits) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlam")
        return open_xlsx_workbook(path, limits);
    if (extension == "xls" || extension == "xla") return open_xls_workbook(path);
    // An extension that names no format (a mis-cased one among them): each reader this build has, in
    // turn. There is no reader of xlsb or OpenDocument files, so those end here too.
    if (extension != "xlsb" && extension != "ods") {
        if (auto opened = open_xls_workbook(path); opened.ok()) return opened;
        if (auto opened = open_xlsx_workbook(path, limits); opened.ok()) return opened;
    }
    return make_app_error(codes::kIo, "Cannot detect file format");
}

}  // namespace quorvel
