// The strict JSON record layer: number texts, compact and indented writers, a parser that keeps repeated
// members, and the object/array record reader.
#include "core/json_record.h"

#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvel::json_record {

namespace jr = json_read;

// ---- Numbers -------------------------------------------------------------------------------------

std::string number_text(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest digits that read back to the same double, as d.ddde±x.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    size_t e = sci.find('e');
    std::string digits;
    for (size_t i = pos; i < e; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    int exp10 = std::stoi(sci.substr(e + 1));
    // value = 0.digits × 10^point, i.e. `point` digits stand before the decimal point.
    const int length = static_cast<int>(digits.size());
    const int point = exp10 + 1;

    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string number_text(const Json& number) {
    switch (number.type()) {
        case Json::value_t::number_integer:
            return std::to_string(number.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(number.get<std::uint64_t>());
        case Json::value_t::number_float:
            return number_text(number.get<double>());
        default:
            return to_compact_text(number);
    }
}

// ---- Writers -------------------------------------------------------------------------------------

namespace {

constexpr const char* kHex = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
    const char escape[6] = {'\\',
                            'u',
                            kHex[(unit >> 12) & 0xF],
                            kHex[(unit >> 8) & 0xF],
                            kHex[(unit >> 4) & 0xF],
                            kHex[unit & 0xF]};
    out.append(escape, sizeof escape);
}

// At text[i], the lead byte of a character of U+0100 or above: writes the plain text since `plain`, then
// the character as \uXXXX escapes, and leaves `i` on the sequence's last byte and `plain` after it. A
// sequence that is not whole and well-formed is left in the plain text, to be copied as it stands.
void escape_wide_char(std::string& out, std::string_view text, std::size_t& i, std::size_t& plain) {
    out.append(text.data() + plain, i - plain);
    plain = i;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    if (code < 0x10000) {
        append_u_escape(out, code);
    } else {
        code -= 0x10000;
        append_u_escape(out, 0xD800 + (code >> 10));
        append_u_escape(out, 0xDC00 + (code & 0x3FF));
    }
    i += length - 1;
    plain = i + 1;
}

// Whether any byte of the eight in `word` may need more than copying: a control character, a quote, a
// backslash, and with `escape_wide` any byte above 0x7F (which the byte loop then looks at). A word that
// says no is copied as it stands.
template <bool escape_wide>
bool may_need_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::uint64_t flags = ((word - kOnes * 0x20) & ~word & kHighs) | has_zero(word ^ (kOnes * '"')) |
                          has_zero(word ^ (kOnes * '\\'));
    if (escape_wide) flags |= word & kHighs;
    return flags != 0;
}

// The body of a JSON string. With `escape_wide`, every character above U+00FF (UTF-8 lead byte 0xC4 or
// above) is written as an escape too. Runs of plain text are skipped eight bytes at a time.
template <bool escape_wide>
void append_string_body(std::string& out, std::string_view text) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!may_need_escape<escape_wide>(word)) {
                i += 7;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && (!escape_wide || c < 0xC4)) continue;
        if (escape_wide && c >= 0xC4) {
            escape_wide_char(out, text, i, plain);
            continue;
        }
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_string_body<false>(out, text);
    out += '"';
}

void append_page_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_string_body<true>(out, text);
    out += '"';
}

void append_page_json_text(std::string& out, std::string_view json_text) {
    // In JSON text every byte above 0x7F stands inside a string, so the escapes can be made byte by byte.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        if (static_cast<unsigned char>(json_text[i]) >= 0xC4) escape_wide_char(out, json_text, i, plain);
    }
    out.append(json_text.data() + plain, json_text.size() - plain);
}

namespace {

void write_string(std::string& out, std::string_view raw) {
    // Texts are written as valid UTF-8 whatever they hold, so the writer never fails.
    if (utf8_valid(raw)) return append_json_string(out, raw);
    append_json_string(out, utf8_lossy(raw));
}

void newline(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * depth), ' ');
}

template <typename J>
void write_value(std::string& out, const J& value, int indent, int depth) {
    switch (value.type()) {
        case J::value_t::null:
        case J::value_t::discarded:
            out += "null";
            return;
        case J::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case J::value_t::number_integer:
            out += std::to_string(value.template get<std::int64_t>());
            return;
        case J::value_t::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            return;
        case J::value_t::number_float:
            out += number_text(value.template get<double>());
            return;
        case J::value_t::string:
            write_string(out, value.template get_ref<const std::string&>());
            return;
        case J::value_t::binary:
            out += "null";
            return;
        case J::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                if (indent > 0) newline(out, indent, depth + 1);
                write_value(out, element, indent, depth + 1);
            }
            if (indent > 0) newline(out, indent, depth);
            out.push_back(']');
            return;
        }
        case J::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (indent > 0) newline(out, indent, depth + 1);
                write_string(out, it.key());
                out += indent > 0 ? ": " : ":";
                write_value(out, it.value(), indent, depth + 1);
            }
            if (indent > 0) newline(out, indent, depth);
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::string to_compact_text(const Json& value) {
    std::string out;
    write_value(out, value, 0, 0);
    return out;
}

std::string to_compact_text(const GenericJson& value) {
    std::string out;
    write_value(out, value, 0, 0);
    return out;
}

std::string to_pretty_text(const Json& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

GenericJson to_generic(const Json& value) {
    switch (value.type()) {
        case Json::value_t::array: {
            GenericJson out = GenericJson::array();
            for (const auto& element : value)
                out.push_back(to_generic(element));
            return out;
        }
        case Json::value_t::object: {
            GenericJson out = GenericJson::object();
            for (auto it = value.begin(); it != value.end(); ++it)
                out[it.key()] = to_generic(it.value());
            return out;
        }
        case Json::value_t::null:
            return nullptr;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::string:
            return value.get<std::string>();
        default:
            return nullptr;
    }
}

Json from_generic(const GenericJson& value) {
    return Json(value);
}

Json sorted_members(const Json& value) {
    return from_generic(to_generic(value));
}

// ---- Parser --------------------------------------------------------------------------------------

namespace {

// Builds the document while keeping repeated member names (the ordered map is a vector underneath).
class KeepingSax : public nlohmann::json_sax<Json> {
  public:
    Json root;
    std::string error;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool v) override { return add(Json(v)); }
    bool number_integer(number_integer_t v) override { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
    bool string(string_t& v) override { return add(Json(std::move(v))); }
    bool binary(binary_t&) override { return add(Json(nullptr)); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& v) override {
        key_ = std::move(v);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
        auto close_bracket = error.find("] ");
        if (!error.empty() && error[0] == '[' && close_bracket != std::string::npos)
            error = error.substr(close_bracket + 2);
        return false;
    }

  private:
    std::vector<Json*> stack_;
    std::string key_;

    Json* place(Json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        auto& members = static_cast<Json::object_t::Container&>(*parent.get_ptr<Json::object_t*>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
    KeepingSax sax;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return make_app_error(codes::kValidation, ex.what());
    }
    if (!ok) return make_app_error_owned(codes::kValidation, std::move(sax.error));
    return std::move(sax.root);
}

// ---- Record reader -------------------------------------------------------------------------------

std::optional<std::string> read_record(const Json& value, std::string_view record_name,
                                       const std::vector<Field>& fields) {
    const std::string expected = "struct " + std::string(record_name);
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (it.key() != fields[i].name) continue;
                if (seen[i]) return "duplicate field `" + it.key() + "`";
                seen[i] = true;
                if (auto failure = fields[i].read(it.value())) return failure;
                break;
            }
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].absence == Absence::Refused)
                return "missing field `" + std::string(fields[i].name) + "`";
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        const std::string with_count = expected + " with " + std::to_string(fields.size()) +
                                       (fields.size() == 1 ? " element" : " elements");
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i < value.size()) {
                if (auto failure = fields[i].read(value[i])) return failure;
            } else if (fields[i].absence != Absence::Defaulted) {
                return "invalid length " + std::to_string(i) + ", expected " + with_count;
            }
        }
        if (value.size() > fields.size())
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        return std::nullopt;
    }
    return jr::invalid_type(value, expected);
}

// ---- Member codecs -------------------------------------------------------------------------------

std::optional<std::string> Codec<std::string>::read(const Json& v, std::string& target) {
    if (auto failure = jr::check_string(v)) return failure;
    target = v.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> NullAsEmptyTextCodec::read(const Json& v, std::string& target) {
    if (v.is_null()) {
        target.clear();
        return std::nullopt;
    }
    return Codec<std::string>::read(v, target);
}

std::optional<std::string> Codec<bool>::read(const Json& v, bool& target) {
    if (auto failure = jr::check_bool(v)) return failure;
    target = v.get<bool>();
    return std::nullopt;
}

std::optional<std::string> Codec<std::uint64_t>::read(const Json& v, std::uint64_t& target) {
    if (auto failure = jr::check_u64(v)) return failure;
    target =
        v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::string> Codec<std::int64_t>::read(const Json& v, std::int64_t& target) {
    if (auto failure = jr::check_i64(v)) return failure;
    target =
        v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> Codec<std::map<std::string, std::string>>::read(
    const Json& v, std::map<std::string, std::string>& target) {
    if (auto failure = jr::check_object(v)) return failure;
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (auto failure = jr::check_string(it.value())) return failure;
        out[it.key()] = it.value().get<std::string>();
    }
    target = std::move(out);
    return std::nullopt;
}

Json Codec<std::map<std::string, std::string>>::write(const std::map<std::string, std::string>& value) {
    Json out = Json::object();
    for (const auto& [name, text] : value)
        out[name] = text;
    return out;
}

std::optional<std::string> Codec<GenericJson>::read(const Json& v, GenericJson& target) {
    target = to_generic(v);
    return std::nullopt;
}

std::optional<std::string> ObjectCodec::read(const Json& v, GenericJson& target) {
    if (auto failure = jr::check_object(v)) return failure;
    target = to_generic(v);
    return std::nullopt;
}

Json ObjectCodec::write(const GenericJson& value) {
    return value.is_object() ? from_generic(value) : Json::object();
}

// ---- Member readers ------------------------------------------------------------------------------

namespace {

template <typename C, typename T>
ValueReader reader_of(T& target) {
    return [&target](const Json& v) { return C::read(v, target); };
}

}  // namespace

ValueReader text(std::string& target) {
    return reader_of<Codec<std::string>>(target);
}

ValueReader optional_text(std::optional<std::string>& target) {
    return reader_of<Codec<std::optional<std::string>>>(target);
}

ValueReader boolean(bool& target) {
    return reader_of<Codec<bool>>(target);
}

ValueReader unsigned64(std::uint64_t& target) {
    return reader_of<Codec<std::uint64_t>>(target);
}

ValueReader signed64(std::int64_t& target) {
    return reader_of<Codec<std::int64_t>>(target);
}

ValueReader optional_signed64(std::optional<std::int64_t>& target) {
    return reader_of<Codec<std::optional<std::int64_t>>>(target);
}

ValueReader text_list(std::vector<std::string>& target) {
    return reader_of<Codec<std::vector<std::string>>>(target);
}

ValueReader text_map(std::map<std::string, std::string>& target) {
    return reader_of<Codec<std::map<std::string, std::string>>>(target);
}

ValueReader any_object(GenericJson& target) {
    return reader_of<ObjectCodec>(target);
}

ValueReader any_value(GenericJson& target) {
    return reader_of<Codec<GenericJson>>(target);
}

}  // namespace quorvel::json_record
