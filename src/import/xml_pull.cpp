// The pull reader keeps unread bytes in buf_ from pos_ on and compacts before each refill.
#include "import/xml_pull.h"

#include "core/utf8.h"

#include <cstring>

namespace quorvel {
namespace {

// Turns a stream of XML bytes into Start, End, Text and Eof events, one for each call of next().
// The reader appends chunks from its source to buf_ until a whole construct is there, decodes it
// into name_, attributes_ or text_, and moves pos_ past it. open_ holds the names still to be
// closed, and end tags are matched against it. The try_ methods share this state but do not
// refill, so a caller can try one and turn to next() when it returns false. A refill moves buf_,
// so offsets that must outlive one count from pos_.
constexpr size_t kChunk = 64 * 1024;
// No tag, text run or comment of a real workbook comes near this.
constexpr size_t kMaxConstruct = 64u << 20;
// Bounds open_. With 256 elements open a further `<c>` is refused, while `<c/>` still passes
// because it is not pushed.
constexpr size_t kMaxDepth = 256;

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// "x:row" gives "row", and a name without a colon comes back whole. The result is a view into the
// argument.
std::string_view strip_prefix(std::string_view name) {
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Valid UTF-8, checking eight bytes at a time while they are ASCII.
bool text_valid(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // The mask picks the top bit of each of the eight bytes, which ASCII leaves clear. All
        // bytes before i were ASCII, so i is a character boundary and the full check can start
        // there.
        if (word & 0x8080808080808080ull) return utf8_valid(text.substr(i));
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return utf8_valid(text.substr(i));
    return true;
}

// Appends characters written literally in the part, with the end-of-line handling XML gives them before
// anything else: a carriage return and a line feed after it, and a carriage return alone, each read as one
// line feed. A character reference (&#13;) is no literal character and keeps its carriage return.
void append_literal(std::string& out, std::string_view raw) {
    // Each round copies up to the next carriage return and puts a line feed in its place:
    // "a\r\nb\rc" becomes "a\nb\nc".
    while (true) {
        const void* cr = std::memchr(raw.data(), '\r', raw.size());
        if (!cr) {
            out.append(raw);
            return;
        }
        const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - raw.data());
        out.append(raw.data(), at);
        out.push_back('\n');
        raw.remove_prefix(at + 1);
        if (!raw.empty() && raw.front() == '\n') raw.remove_prefix(1);
    }
}

bool append_code_point(std::string& out, std::uint64_t cp) {
    // Surrogates and zero are refused, so utf8_append() gets only values that have a UTF-8 form.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    utf8_append(out, static_cast<char32_t>(cp));
    return true;
}

}  // namespace

// `out` is cleared first, so `raw` must not be a view into it, and after a false return it holds
// whatever was decoded up to the bad reference. The text is decoded once: "&amp;lt;" gives "&lt;",
// not "<".
bool decode_xml_entities(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            append_literal(out, raw.substr(i));
            break;
        }
        // Literal runs end at each reference, so "\r&#10;" gives two line feeds: the referenced
        // one is not merged with the carriage return before it.
        append_literal(out, raw.substr(i, amp - i));
        size_t semi = raw.find(';', amp);
        // At most 11 characters may stand between '&' and ';'. The longest plain form needed,
        // "#x10FFFF", has 8.
        if (semi == std::string_view::npos || semi - amp > 12) return false;
        std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name.size() >= 2 && name[0] == '#') {
            std::uint64_t cp = 0;
            bool hex = name[1] == 'x';
            std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) return false;
            for (char c : digits) {
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    return false;
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
                // Checked after each digit, so cp is at most 0x10FFFF before it is multiplied and
                // cannot overflow. For "#x41" it goes 4, then 4 * 16 + 1 = 65, which is 'A'.
                if (cp > 0x10FFFF) return false;
            }
            if (!append_code_point(out, cp)) return false;
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

XmlPullReader::XmlPullReader(ByteSource source, std::string part_name)
    : source_(std::move(source)), part_(std::move(part_name)) {}

AppError XmlPullReader::malformed(std::string_view what) const {
    return make_app_error(codes::kIo, "malformed XML in " + part_ + ": " + std::string(what));
}

// Returns true when bytes were added and false at the end of the part. Any view into buf_ is
// invalid afterwards, and pos_ may have become 0, but offsets counted from pos_ still hold.
Result<bool> XmlPullReader::refill() {
    if (eof_) return false;
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    size_t old = buf_.size();
    buf_.resize(old + kChunk);
    auto got = source_(buf_.data() + old, kChunk);
    if (!got.ok()) {
        // Drops the space added for the failed read, so buf_ holds only bytes that came from the
        // source.
        buf_.resize(old);
        return std::move(got).error();
    }
    buf_.resize(old + *got);
    // Only a read of zero bytes means the end; a short one does not. Once eof_ is set the source
    // is not called again.
    if (*got == 0) eof_ = true;
    return *got != 0;
}

Result<size_t> XmlPullReader::find_ahead(std::string_view needle, size_t from) {
    while (true) {
        size_t found = buf_.find(needle, pos_ + from);
        if (found != std::string::npos) return found - pos_;
        if (buf_.size() - pos_ > kMaxConstruct) return malformed("a construct is too long");
        // Search again from just before the old end, in case the needle straddles the boundary.
        size_t seen = buf_.size() - pos_;
        // With 10 bytes seen and "-->" wanted, the search resumes at 8, covering the last two
        // bytes again. This may step back before the caller's `from`: with just "<![CDATA[" read
        // it resumes at 7, which does no harm because neither 'A' nor '[' starts "]]>".
        from = seen >= needle.size() ? seen - needle.size() + 1 : 0;
        QV_TRY_ASSIGN(bool more, refill());
        if (!more) return malformed("unexpected end of the part");
    }
}

// Returns the offset from pos_ of the '>' that ends the tag, passing over any inside quotes: for
// `<c t="a>b">` that is 10, not 7. Both i and quote survive a refill, so no byte is scanned twice.
Result<size_t> XmlPullReader::find_tag_end() {
    size_t i = 1;
    char quote = 0;
    while (true) {
        for (; pos_ + i < buf_.size(); ++i) {
            char c = buf_[pos_ + i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i;
            } else if (c == '<') {
                return malformed("'<' inside a tag");
            }
        }
        if (i > kMaxConstruct) return malformed("a tag is too long");
        QV_TRY_ASSIGN(bool more, refill());
        if (!more) return malformed("unexpected end of the part");
    }
}

// `body` is what stands between '<' and '>', including the final '/' of a self-closing tag. It is
// a view into buf_, so nothing in here may refill.
Status XmlPullReader::parse_start_tag(std::string_view body, bool self_closing) {
    attribute_count_ = 0;
    size_t i = 0;
    while (i < body.size() && !is_xml_space(body[i]) && body[i] != '/')
        ++i;
    if (i == 0) return malformed("an element without a name");
    // With nothing open and a root already seen, this tag would be a second root.
    if (open_.empty() && seen_root_) return malformed("content after the root element");
    seen_root_ = true;
    name_.assign(strip_prefix(body.substr(0, i)));
    if (!self_closing) {
        if (open_.size() >= kMaxDepth) return malformed("elements nested too deeply");
        // The prefix is kept here, unlike in name_, because the end tag must repeat it. A
        // self-closing tag is not pushed, as no end tag will come to pop it.
        open_.emplace_back(body.substr(0, i));
    }
    while (true) {
        while (i < body.size() && is_xml_space(body[i]))
            ++i;
        if (i >= body.size()) break;
        if (body[i] == '/') {
            if (i + 1 != body.size()) return malformed("stray '/' in a tag");
            break;
        }
        size_t name_start = i;
        while (i < body.size() && body[i] != '=' && !is_xml_space(body[i]))
            ++i;
        std::string_view attr_name = body.substr(name_start, i - name_start);
        while (i < body.size() && is_xml_space(body[i]))
            ++i;
        if (attr_name.empty() || i >= body.size() || body[i] != '=')
            return malformed("an attribute without a value");
        ++i;
        while (i < body.size() && is_xml_space(body[i]))
            ++i;
        if (i >= body.size() || (body[i] != '"' && body[i] != '\''))
            return malformed("an unquoted attribute");
        char quote = body[i++];
        size_t end = body.find(quote, i);
        if (end == std::string_view::npos) return malformed("an unterminated attribute");
        // A slot is added only when this tag has more attributes than any before it. Slots from
        // attribute_count_ on hold values of earlier tags and must not be read.
        if (attribute_count_ == attributes_.size()) attributes_.emplace_back();
        auto& [slot_name, value] = attributes_[attribute_count_++];
        slot_name.assign(attr_name);
        std::string_view raw = body.substr(i, end - i);
        if (raw.find('&') == std::string_view::npos) {
            value.clear();
            append_literal(value, raw);
        } else if (!decode_xml_entities(raw, value)) {
            return malformed("a bad character reference");
        }
        // Checked after decoding, when literal and referenced characters stand together in
        // `value`.
        if (!text_valid(value)) return malformed("invalid UTF-8");
        i = end + 1;
    }
    return ok_status();
}

std::string_view XmlPullReader::local_name() const {
    return name_;
}

// The first match in tag order wins, so with `r:id` before `id`, asking for "id" gives the value
// of `r:id`. The pointer refers to a reused slot and lasts only until the next start tag is
// parsed.
const std::string* XmlPullReader::attribute(std::string_view local) const {
    for (size_t i = 0; i < attribute_count_; ++i) {
        if (strip_prefix(attributes_[i].first) == local) return &attributes_[i].second;
    }
    return nullptr;
}

bool XmlPullReader::try_start(std::string_view name) {
    // A pending End must be delivered first, and the root element is left to next(), which sets
    // seen_root_.
    if (pending_end_ || open_.empty() || open_.size() >= kMaxDepth) return false;
    // Index of the expected '>': for `<row>` it is pos_ + 4. `<row r="1">` has a space there and
    // `<x:row>` differs earlier, so both are left to next().
    const size_t end = pos_ + name.size() + 1;
    if (end >= buf_.size() || buf_[pos_] != '<' || buf_[end] != '>' ||
        buf_.compare(pos_ + 1, name.size(), name) != 0)
        return false;
    name_.assign(name);
    open_.emplace_back(name);
    attribute_count_ = 0;
    pos_ = end + 1;
    return true;
}

// Start and End cancel out, so open_ is not touched. text_ is not written either: the characters
// come back only through `text`, a view into buf_. `<v></v>` succeeds with an empty text.
bool XmlPullReader::try_text_element(std::string_view name, std::string_view& text) {
    if (pending_end_ || open_.empty() || open_.size() >= kMaxDepth) return false;
    const size_t open_end = pos_ + name.size() + 1;
    if (open_end >= buf_.size() || buf_[pos_] != '<' || buf_[open_end] != '>' ||
        buf_.compare(pos_ + 1, name.size(), name) != 0)
        return false;
    const char* start = buf_.data() + open_end + 1;
    const char* stop = buf_.data() + buf_.size();
    const char* lt = static_cast<const char*>(std::memchr(start, '<', static_cast<size_t>(stop - start)));
    // The end tag takes name.size() + 3 bytes, and the length test must come first because the
    // others read that far. For `<v>12</v>` at pos_ 0, lt is at 5, its '>' at 8, and pos_ becomes
    // 9.
    if (!lt || static_cast<size_t>(stop - lt) < name.size() + 3 || lt[1] != '/' ||
        lt[name.size() + 2] != '>' || std::memcmp(lt + 2, name.data(), name.size()) != 0)
        return false;
    std::string_view raw(start, static_cast<size_t>(lt - start));
    // References and line ends that XML reads differently from their bytes go the long way.
    if (raw.find('&') != std::string_view::npos || raw.find('\r') != std::string_view::npos ||
        !text_valid(raw))
        return false;
    text = raw;
    name_.assign(name);
    attribute_count_ = 0;
    pos_ = static_cast<size_t>(lt - buf_.data()) + name.size() + 3;
    return true;
}

bool XmlPullReader::try_end(std::string_view name) {
    // open_ holds names with their prefix, so an element opened as `x:row` does not match "row"
    // here and is closed by next().
    if (pending_end_ || open_.empty() || open_.back() != name) return false;
    const size_t end = pos_ + name.size() + 2;
    if (end >= buf_.size() || buf_[pos_] != '<' || buf_[pos_ + 1] != '/' || buf_[end] != '>' ||
        buf_.compare(pos_ + 2, name.size(), name) != 0)
        return false;
    open_.pop_back();
    name_.assign(name);
    attribute_count_ = 0;
    pos_ = end + 1;
    return true;
}

// One run of text can arrive as several Text events, since comments and CDATA sections split it:
// "a<!-- -->b" gives "a" and then "b". Blanks outside the root, such as the line end after the XML
// declaration, are Text events too.
Result<XmlPullReader::Event> XmlPullReader::next() {
    // The End of a self-closing tag. Its bytes were consumed with the Start, and name_ still holds
    // its name.
    if (pending_end_) {
        pending_end_ = false;
        return Event::End;
    }
    while (true) {
        if (pos_ >= buf_.size()) {
            QV_TRY_ASSIGN(bool more, refill());
            if (!more) {
                // A part cut short would silently lose its last rows.
                if (!open_.empty() || !seen_root_) return malformed("unexpected end of the part");
                return Event::Eof;
            }
        }
        if (buf_[pos_] != '<') {
            size_t end = buf_.find('<', pos_);
            while (end == std::string::npos) {
                if (buf_.size() - pos_ > kMaxConstruct) return malformed("a text is too long");
                size_t seen = buf_.size() - pos_;
                QV_TRY_ASSIGN(bool more, refill());
                if (!more) {
                    // The part ended inside a text. What is left is handed out, and the following
                    // call decides whether the end was allowed.
                    end = buf_.size();
                    break;
                }
                // Only the new bytes are searched, as a single '<' cannot straddle the boundary.
                end = buf_.find('<', pos_ + seen);
            }
            std::string_view raw(buf_.data() + pos_, end - pos_);
            if (raw.find('&') == std::string_view::npos) {
                text_.clear();
                append_literal(text_, raw);
            } else if (!decode_xml_entities(raw, text_)) {
                return malformed("a bad character reference");
            }
            if (!text_valid(text_)) return malformed("invalid UTF-8");
            pos_ = end;
            return Event::Text;
        }
        // Enough bytes to tell the constructs apart.
        while (buf_.size() - pos_ < 9) {
            QV_TRY_ASSIGN(bool more, refill());
            if (!more) break;
        }
        // Nine is the length of "<![CDATA[", the longest opening tested. Near the end of the part
        // `head` may be shorter. It is a view into buf_ and must not be used after the searches
        // below, which may refill.
        std::string_view head(buf_.data() + pos_, std::min<size_t>(9, buf_.size() - pos_));
        if (head.substr(0, 2) == "<?") {
            // The XML declaration is skipped like any other instruction, so the encoding it names
            // has no effect and the bytes are read as UTF-8.
            QV_TRY_ASSIGN(size_t end, find_ahead("?>", 2));
            pos_ += end + 2;
            continue;
        }
        if (head.substr(0, 4) == "<!--") {
            // The search starts behind the opening, so "<!-->" does not close itself.
            QV_TRY_ASSIGN(size_t end, find_ahead("-->", 4));
            pos_ += end + 3;
            continue;
        }
        if (head.substr(0, 9) == "<![CDATA[") {
            QV_TRY_ASSIGN(size_t end, find_ahead("]]>", 9));
            text_.clear();
            // `end` counts from pos_: for "<![CDATA[ab]]>" it is 11, which leaves 2 characters,
            // and pos_ moves on by 14. References are not decoded here.
            append_literal(text_, std::string_view(buf_).substr(pos_ + 9, end - 9));
            if (!text_valid(text_)) return malformed("invalid UTF-8");
            pos_ += end + 3;
            return Event::Text;
        }
        // Must follow the comment and CDATA tests, as those begin with "<!" too.
        if (head.substr(0, 2) == "<!") return malformed("document type declarations are not allowed");
        if (head.substr(0, 2) == "</") {
            QV_TRY_ASSIGN(size_t end, find_tag_end());
            std::string_view body(buf_.data() + pos_ + 2, end - 2);
            while (!body.empty() && is_xml_space(body.back()))
                body.remove_suffix(1);
            if (body.empty()) return malformed("an end tag without a name");
            // Compared with the prefix, so `</c>` does not close `<x:c>`.
            if (open_.empty() || open_.back() != body) return malformed("mismatched end tag");
            open_.pop_back();
            name_.assign(strip_prefix(body));
            attribute_count_ = 0;
            pos_ += end + 1;
            return Event::End;
        }
        QV_TRY_ASSIGN(size_t end, find_tag_end());
        std::string_view body(buf_.data() + pos_ + 1, end - 1);
        bool self_closing = !body.empty() && body.back() == '/';
        QV_TRY_STATUS(parse_start_tag(body, self_closing));
        pos_ += end + 1;
        // Set only once the tag has parsed; the next call then returns the matching End.
        pending_end_ = self_closing;
        return Event::Start;
    }
}

}  // namespace quorvel
