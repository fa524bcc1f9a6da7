// A small pull reader for the large XML parts of a workbook (sheets, shared strings): it holds one
// construct at a time, so a part of any size streams through a bounded buffer. It knows elements,
// attributes, text, CDATA and the predefined and numeric entities; document type declarations are refused.
// Literal line ends read as XML reads them (CR LF and a lone CR become LF); a reference &#13; stays CR.
#pragma once

#include "core/app_error.h"
#include "import/zip_archive.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

class XmlPullReader {
  public:
    enum class Event { Start, End, Text, Eof };

    XmlPullReader(ByteSource source, std::string part_name);

    Result<Event> next();

    // Of the current Start or End: the name without its namespace prefix.
    std::string_view local_name() const;
    // An attribute of the current Start by its name without prefix, or nullptr.
    const std::string* attribute(std::string_view local) const;
    // Of the current Text: the decoded characters.
    const std::string& text() const { return text_; }

    // Shortcuts for the shapes sheet data takes nearly always. Each consumes the next bytes only when
    // they are exactly that shape, already read, and would pass the checks next() makes; it then leaves
    // the reader as the events it stands for would. Otherwise it consumes nothing and returns false.
    // `<name>` (Start).
    bool try_start(std::string_view name);
    // `<name>text</name>`, the text without markup or references (Start, Text, End); `text` is valid
    // until the reader is next used.
    bool try_text_element(std::string_view name, std::string_view& text);
    // `</name>` closing the innermost element (End).
    bool try_end(std::string_view name);

  private:
    Result<bool> refill();
    // Offset from pos_ of `needle`, reading on as needed; searches from `from`.
    Result<size_t> find_ahead(std::string_view needle, size_t from);
    Result<size_t> find_tag_end();
    Status parse_start_tag(std::string_view body, bool self_closing);
    AppError malformed(std::string_view what) const;

    ByteSource source_;
    std::string part_;
    std::string buf_;
    size_t pos_ = 0;
    bool eof_ = false;
    bool pending_end_ = false;
    bool seen_root_ = false;
    std::string name_;
    // Qualified names of the open elements; an end tag must close the innermost.
    std::vector<std::string> open_;
    // The current Start's attributes are the first attribute_count_ (the slots keep their buffers).
    std::vector<std::pair<std::string, std::string>> attributes_;
    size_t attribute_count_ = 0;
    std::string text_;
};

// Decodes the predefined and numeric character references, reading literal line ends as XML does (CR LF
// and a lone CR as LF); false on a malformed reference.
bool decode_xml_entities(std::string_view raw, std::string& out);

}  // namespace quorvel
