// The paragraph text of a Word document: word/document.xml out of the zip, parsed with pugixml.
#include "knowledge/document_text.h"

#include "core/picked_file.h"
#include "core/white_space.h"
#include "import/zip_archive.h"

#include <pugixml.hpp>

#include <vector>

namespace quorvel {

namespace {

// A document part larger than this unpacked is refused, so a zip bomb cannot exhaust memory.
constexpr std::uint64_t kMaxDocumentPartBytes = 64ull << 20;

AppError parse_failure(std::string_view why) {
    return make_app_error_owned(codes::kIo, "failed to parse docx: " + std::string(why));
}

// The element's name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_by_local_name(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && local_name(child) == name) return child;
    return {};
}

// The run texts of one paragraph in order. Runs count when placed directly in the paragraph or inside
// hyperlinks and tracked insertions (at any depth of those two); deleted runs never count. The walk
// keeps its own stack, so deep nesting cannot exhaust the thread's stack.
std::string paragraph_text(const pugi::xml_node& paragraph) {
    std::string out;
    std::vector<pugi::xml_node> pending;
    for (pugi::xml_node child = paragraph.last_child(); child; child = child.previous_sibling())
        pending.push_back(child);
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() != pugi::node_element) continue;
        const std::string_view name = local_name(node);
        if (name == "r") {
            for (pugi::xml_node part : node.children())
                if (part.type() == pugi::node_element && local_name(part) == "t") out += part.child_value();
        } else if (name == "hyperlink" || name == "ins") {
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
                pending.push_back(child);
        }
    }
    return out;
}

}  // namespace

Result<std::string> read_docx_text(const std::filesystem::path& path) {
    PickedBytes file = read_picked_file(path, kDocxFileLimit);
    if (file.error) return make_app_error_owned(codes::kIo, "failed to read docx: " + *file.error);
    auto archive = ZipArchive::open_memory(std::move(file.bytes));
    if (!archive.ok()) return parse_failure(archive.error().message);
    if (!(*archive)->contains("word/document.xml")) return parse_failure("word/document.xml is missing");
    auto xml = (*archive)->read_entry("word/document.xml", kMaxDocumentPartBytes);
    if (!xml.ok()) return parse_failure(xml.error().message);

    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml->data(), xml->size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return parse_failure(parsed.description());
    const pugi::xml_node root = document.document_element();
    if (local_name(root) != "document") return parse_failure("word/document.xml has no document element");
    const pugi::xml_node body = child_by_local_name(root, "body");

    std::string text;
    for (pugi::xml_node child : body.children()) {
        if (child.type() != pugi::node_element || local_name(child) != "p") continue;
        const std::string paragraph = paragraph_text(child);
        const std::string_view trimmed = trim_unicode_white_space(paragraph);
        if (trimmed.empty()) continue;
        text += trimmed;
        text += '\n';
    }
    return text;
}

}  // namespace quorvel
