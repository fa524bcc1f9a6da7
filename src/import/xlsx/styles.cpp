// Reading the date styles of an xlsx workbook from its styles part.
#include "import/xlsx/styles.h"

#include "import/xlsx/package.h"
#include "import/xlsx/values.h"

#include <algorithm>
#include <map>
#include <optional>

namespace quorvel::xlsx {

bool is_date_format_code(std::string_view code) {
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) return false;
            std::string_view inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty()) {
                char first = static_cast<char>(inner[0] | 0x20);
                bool same = std::all_of(inner.begin(), inner.end(),
                                        [&](char x) { return static_cast<char>(x | 0x20) == first; });
                if (same && (first == 'h' || first == 'm' || first == 's')) return true;
            }
            i = end;
        } else {
            char l = static_cast<char>(c | 0x20);
            if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) &&
                (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's'))
                return true;
        }
    }
    return false;
}

bool is_builtin_date_format(std::uint64_t id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

Result<std::vector<bool>> read_date_styles(const ZipArchive& zip, const std::string& part,
                                           const SpreadsheetLimits& limits) {
    QV_TRY_ASSIGN(pugi::xml_document doc, load_xml_part(zip, part, limits.max_part_bytes));
    std::vector<bool> date_styles;
    pugi::xml_node root = doc.document_element();
    std::map<std::uint64_t, bool> custom;
    for_children(child(root, "numFmts"), "numFmt", [&](pugi::xml_node fmt) {
        const char* id = attr(fmt, "numFmtId");
        const char* code = attr(fmt, "formatCode");
        auto index = id ? parse_index(id) : std::nullopt;
        if (index) custom[*index] = code && is_date_format_code(code);
    });
    for_children(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        const char* id = attr(xf, "numFmtId");
        auto index = id ? parse_index(id) : std::optional<std::uint64_t>(0);
        bool is_date = false;
        if (index) {
            auto it = custom.find(*index);
            is_date = it != custom.end() ? it->second : is_builtin_date_format(*index);
        }
        date_styles.push_back(is_date);
    });
    return date_styles;
}

}  // namespace quorvel::xlsx
