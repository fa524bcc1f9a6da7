// Names of live workbooks and their sheets, reserving a file name, and opening the written workbook in
// the office.
#include "excel_live/live_workbook.h"

#include "core/ascii_case.h"
#include "core/private_files.h"
#include "core/unfinished_files.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "excel_live/host_texts.h"
#include "export/xlsx_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A NUL goes too: a path or name cut short at it would name another file.
std::string blank_out(const std::string& text, std::string_view forbidden) {
    std::string out = text;
    for (char& c : out)
        if (c == '\0' || forbidden.find(c) != std::string_view::npos) c = ' ';
    return out;
}

std::string trim_end(std::string_view text) {
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = utf8_next(text, pos);
        if (!is_unicode_white_space(cp)) keep = pos;
    }
    return std::string(text.substr(0, keep));
}

std::string first_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n)
        utf8_next(text, pos);
    return std::string(text.substr(0, pos));
}

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

AppError writing_failed(const std::string& detail) {
    return make_app_error_owned(codes::kIo, "Writing the workbook failed: " + detail);
}

std::vector<std::string> open_workbook_names(const BridgeJson& status) {
    std::vector<std::string> names;
    if (!status.is_object()) return names;
    auto books = status.find("workbooks");
    if (books == status.end() || !books->is_array()) return names;
    for (const auto& book : *books) {
        if (!book.is_object()) continue;
        auto name = book.find("name");
        if (name != book.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

}  // namespace

std::string clean_sheet_name(const std::string& label) {
    std::string name = blank_out(label, "\"*/:?[\\]");
    std::string_view trimmed = trim_unicode_white_space(name);
    while (!trimmed.empty() && trimmed.front() == '\'')
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '\'')
        trimmed.remove_suffix(1);
    std::string cut = trim_end(first_code_points(trimmed, 31));
    // The cut, or a blank before a quote, can leave a quote at the end again; a sheet name cannot end in one.
    while (!cut.empty() && cut.back() == '\'') {
        cut.pop_back();
        cut = trim_end(cut);
    }
    if (trim_unicode_white_space(cut).empty()) return "Salesforce";
    for (const char* reserved : {"History", "Quorvel Links", "Quorvel Base", "Quorvel Salesforce"})
        if (ascii_iequals(cut, reserved)) return first_code_points(cut, 26) + " data";
    return cut;
}

std::string workbook_file_stem(const std::string& file_label) {
    const std::string text = blank_out(file_label, "\"*/:<>?\\|");
    std::string stem, piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!stem.empty()) stem.push_back(' ');
        stem += piece;
        piece.clear();
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = utf8_next(text, pos);
        if (is_unicode_white_space(cp))
            flush();
        else
            piece.append(text, start, pos - start);
    }
    flush();
    return stem.empty() ? "Salesforce" : stem;
}

std::string workbook_file_candidate(const std::string& stem, std::uint64_t n) {
    if (n <= 1) return stem + ".xlsx";
    return stem + " (" + std::to_string(n) + ").xlsx";
}

bool picklist_gets_drop_down(const std::vector<std::string>& values) {
    if (values.empty()) return false;
    std::uint64_t weight = 0;
    for (const auto& value : values) {
        if (value.find(',') != std::string::npos) return false;
        weight += value.size() + 1;
    }
    return weight < kDropDownWeightLimit;
}

std::string quoted_sheet_name(const std::string& name) {
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

std::string lookup_name_formula(const std::string& data_sheet, const std::string& id_letters,
                                const std::string& last_letters, std::uint64_t last_row,
                                const std::string& hidden) {
    const std::string s = quoted_sheet_name(data_sheet);
    const std::string n = std::to_string(last_row);
    const std::string h = "'" + hidden + "'!";
    const std::string a = s + "!$" + id_letters + "1";
    const std::string b = h + "$" + id_letters + "$1:$" + id_letters + "$" + n;
    const std::string c = h + "$A$1:$" + last_letters + "$" + n;
    const std::string d = "MATCH(" + s + "!A$1," + h + "$A$1:$" + last_letters + "$1,0)";
    return "IF(" + a + "=\"\",NA(),IF(EXACT(INDEX(" + b + ",ROW(" + a + "))," + a + "),INDEX(" + c + ",ROW(" +
           a + ")," + d + "),INDEX(" + c + ",MATCH(" + a + "," + b + ",0)," + d + ")))";
}

Result<std::string> reserve_workbook_file(const fs::path& folder, const std::string& stem,
                                          const std::vector<std::string>& open_names) {
    for (std::uint64_t n = 1;; ++n) {
        std::string name = workbook_file_candidate(stem, n);
        if (std::find(open_names.begin(), open_names.end(), name) != open_names.end()) continue;
        const int fd =
            ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return writing_failed(errno_text(errno));
    }
}

Result<std::string> write_live_workbook(const BridgeCall& call, const LiveWorkbookRequest& request,
                                        const QuilletFolder& folder, const LiveWorkbookWait& wait) {
    QV_TRY_ASSIGN(BridgeJson status, call("status", BridgeJson::object()));
    const std::vector<std::string> open_names = open_workbook_names(status);
    QV_TRY_ASSIGN(fs::path dir, folder());
    QV_TRY_ASSIGN(std::string name,
                  reserve_workbook_file(dir, workbook_file_stem(request.file_label), open_names));
    const fs::path path = dir / name;
    // Noted while it exists, so a kill before the rename leaves nothing in Documents after the next start.
    UnfinishedFile temporary(temporary_sibling(path));
    if (Status saved = save_live_workbook(request, temporary.path); !saved.ok()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return saved.error();
    }
    temporary.keep = true;  // renamed, or removed by rename_into_place
    if (auto failure = rename_into_place(temporary.path, path)) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return writing_failed(*failure);
    }

    if (request.stopped && request.stopped()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return writing_failed("stopped");
    }
    auto opened = call("open", BridgeJson{{"path", path.string()}});
    if (!opened.ok()) {
        // Never shown to the user: the workbook and the lock file a failed open may leave beside it go,
        // rather than stay in Documents as a copy nobody asked for.
        std::error_code ignored;
        fs::remove(path, ignored);
        fs::remove(dir / (".~lock." + name + "#"), ignored);
        // Calc is there and was only too slow: that is what the user hears, not a question about Calc.
        if (host_texts::is_timed_out(opened.error().message)) return opened.error();
        return make_app_error_owned(codes::kValidation,
                                    host_texts::with_host("Could not open the workbook in ", ". Is ") +
                                        host_texts::with_host("", " installed? (") + opened.error().message +
                                        ")");
    }
    const auto deadline = std::chrono::steady_clock::now() + wait.limit;
    for (;;) {
        QV_TRY_ASSIGN(BridgeJson listed, call("status", BridgeJson::object()));
        const auto names = open_workbook_names(listed);
        if (std::find(names.begin(), names.end(), name) != names.end()) return name;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The pull fails and keeps no snapshot, so no workbook naming one is left in Documents.
            std::error_code ignored;
            fs::remove(path, ignored);
            fs::remove(dir / (".~lock." + name + "#"), ignored);
            return make_app_error_owned(
                codes::kValidation,
                host_texts::with_host("", " did not open " + name + " within 30 seconds"));
        }
        std::this_thread::sleep_for(wait.every);
    }
}

}  // namespace quorvel
