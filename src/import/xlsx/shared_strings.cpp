// Streaming the shared-strings part of an xlsx workbook.
#include "import/xlsx/shared_strings.h"

#include "import/xlsx/values.h"
#include "import/xml_pull.h"

#include <utility>

namespace quorvel::xlsx {

Status read_shared_strings(const ZipArchive& zip, const std::string& part, const SpreadsheetLimits& limits,
                           SharedStrings& out) {
    if (part.empty()) return ok_status();
    if (!zip.contains(part))
        return make_app_error(codes::kIo, "the workbook keeps its shared strings in " + part +
                                              ", which is missing from the file");
    QV_TRY_ASSIGN(ByteSource source, zip.stream_entry(part, limits.max_shared_strings_bytes));
    XmlPullReader xml(std::move(source), part);
    // Counts in the file are claims: never reserve more than a modest amount ahead of the strings seen.
    bool in_si = false, in_t = false;
    int phonetic_depth = 0;
    std::string current;
    while (true) {
        QV_TRY_ASSIGN(XmlPullReader::Event event, xml.next());
        if (event == XmlPullReader::Event::Eof) break;
        std::string_view name = xml.local_name();
        switch (event) {
            case XmlPullReader::Event::Start:
                if (name == "si") {
                    in_si = true;
                    current.clear();
                } else if (in_si && (name == "rPh" || name == "phoneticPr")) {
                    ++phonetic_depth;
                } else if (in_si && name == "t" && phonetic_depth == 0) {
                    in_t = true;
                }
                break;
            case XmlPullReader::Event::End:
                if (name == "si" && in_si) {
                    in_si = false;
                    std::string text = unescape_ooxml(std::move(current));
                    out.held_bytes += sizeof(std::string) + text.size();
                    if (out.held_bytes > limits.max_held_bytes)
                        return make_app_error(codes::kIo, "the shared strings hold more than " +
                                                              std::to_string(limits.max_held_bytes) +
                                                              " bytes, too many to read at once");
                    out.strings.push_back(std::move(text));
                    current.clear();
                } else if (name == "t") {
                    in_t = false;
                } else if ((name == "rPh" || name == "phoneticPr") && phonetic_depth > 0) {
                    --phonetic_depth;
                }
                break;
            case XmlPullReader::Event::Text:
                if (in_t) current += xml.text();
                break;
            case XmlPullReader::Event::Eof:
                break;
        }
    }
    out.strings.shrink_to_fit();
    return ok_status();
}

}  // namespace quorvel::xlsx
