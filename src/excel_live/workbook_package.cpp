// Rewriting the workbook part of a saved xlsx package with libzip; every other part is copied as it is.
#include "excel_live/workbook_package.h"

#include <zip.h>

#include <cstdlib>
#include <memory>

namespace quorvel {
namespace {

// Edits the workbook part of a saved package as plain text, without an XML parser.
// finish_workbook_package reads the whole part into memory, passes it through rewrite_workbook_xml
// and puts the result back at the same index. The package on disk changes only in zip_close, so a
// failure before that discards the archive and leaves the package as it was. A failure comes back
// as its text and success as nullopt.
constexpr const char* kWorkbookPart = "xl/workbook.xml";

std::string zip_text(zip_t* archive) {
    const char* text = zip_strerror(archive);
    return text ? text : "unknown zip error";
}

}  // namespace

// The apostrophe is left as it is, so an escaped value fits element content and double-quoted
// attributes, but not single-quoted ones.
std::string xml_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> rewrite_workbook_xml(const std::string& xml,
                                                const std::vector<std::string>& very_hidden,
                                                const std::vector<DefinedName>& names) {
    std::string out = xml;
    for (const std::string& sheet : very_hidden) {
        // The match relies on name being the first attribute and on the same escaping as in the
        // part. The closing quote keeps "Data" from matching a sheet called "Data2".
        const std::string marker = "<sheet name=\"" + xml_escaped(sheet) + "\"";
        const std::size_t at = out.find(marker);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t end = out.find("/>", at);
        // Both searches start at this sheet's tag. A state found beyond the tag's end belongs to a
        // later sheet, so the rewrite is refused instead of changing the wrong one. A sheet listed
        // twice is refused as well, since its first pass has already replaced the hidden state.
        const std::size_t state = out.find(" state=\"hidden\"", at);
        if (end == std::string::npos || state == std::string::npos || state > end) return std::nullopt;
        // 15 is the length of the replaced text, with its leading space and both quotes.
        out.replace(state, 15, " state=\"veryHidden\"");
    }
    if (names.empty()) return out;
    std::string block;
    for (const DefinedName& name : names)
        block += "<definedName name=\"" + xml_escaped(name.name) + "\">" + xml_escaped(name.formula) +
                 "</definedName>";
    if (std::size_t close = out.find("</definedNames>"); close != std::string::npos) {
        out.insert(close, block);
    } else if (std::size_t sheets = out.find("</sheets>"); sheets != std::string::npos) {
        out.insert(sheets + 9, "<definedNames>" + block + "</definedNames>");
    } else {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> finish_workbook_package(const std::filesystem::path& path,
                                                   const std::vector<std::string>& very_hidden,
                                                   const std::vector<DefinedName>& names) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &error);
    if (!archive) {
        zip_error_t described;
        zip_error_init_with_code(&described, error);
        std::string text = zip_error_strerror(&described);
        zip_error_fini(&described);
        return text;
    }
    // The text is taken by value because zip_strerror's string belongs to the archive: the copy is
    // made before zip_discard frees it.
    auto discard = [&](std::string text) {
        zip_discard(archive);
        return std::optional<std::string>(std::move(text));
    };
    const zip_int64_t index = zip_name_locate(archive, kWorkbookPart, 0);
    if (index < 0) return discard("the package has no workbook part");
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        return discard(zip_text(archive));
    zip_file_t* part = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!part) return discard(zip_text(archive));
    std::string xml(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = zip_fread(part, xml.data(), st.size);
    zip_fclose(part);
    // A short read is refused too, since the rest of the buffer would still be zero bytes.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        return discard("the workbook part could not be read");

    auto rewritten = rewrite_workbook_xml(xml, very_hidden, names);
    if (!rewritten) return discard("a hidden sheet is missing from the workbook part");
    // libzip reads the buffer at zip_close and frees it then.
    char* bytes = static_cast<char*>(std::malloc(rewritten->size()));
    if (!bytes) return discard("out of memory");
    rewritten->copy(bytes, rewritten->size());
    // The final 1 gives the malloc'd bytes to the source. Without a source nobody owns them, so
    // they are freed by hand below.
    zip_source_t* source = zip_source_buffer(archive, bytes, rewritten->size(), 1);
    if (!source) {
        std::free(bytes);
        return discard(zip_text(archive));
    }
    // On success the archive owns the source; on failure it is still ours, and freeing it frees
    // the bytes as well.
    if (zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, ZIP_FL_ENC_UTF_8) != 0) {
        zip_source_free(source);
        return discard(zip_text(archive));
    }
    // A failed zip_close leaves the archive open, so it must still be discarded.
    if (zip_close(archive) != 0) return discard(zip_text(archive));
    return std::nullopt;
}

}  // namespace quorvel
