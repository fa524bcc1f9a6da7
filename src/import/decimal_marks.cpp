// Reading a column's decimal mark from the numbers written in it.
#include "import/decimal_marks.h"

namespace quorvel {
namespace {

bool is_mark_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_number_column_type(const std::string& type) {
    return type == "int" || type == "double" || type == "currency" || type == "percent";
}

}  // namespace

DecimalMark decimal_mark_shown(std::string_view text) {
    // Blanks, a sign, a percent sign and an exponent say nothing of the mark.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '%'))
        text.remove_suffix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    // Read once, the grouping blanks skipped: how many of each mark, the digits before the first mark
    // and after the last, and whether the number starts with a zero.
    size_t points = 0, commas = 0, digits = 0, before = 0, after = 0;
    char first = 0, last_mark = 0, last = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_mark_digit(c)) {
            ++digits;
            ++after;
            if (points + commas == 0) ++before;
        } else if (c == '.' || c == ',') {
            ++(c == '.' ? points : commas);
            last_mark = c;
            after = 0;
        } else if (c == 'e' || c == 'E') {
            break;  // the exponent's digits are no part of the mark's places
        } else if (c == ' ' || c == '\'') {
            continue;
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            ++i;  // a no-break space groups digits
            continue;
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && text[i + 2] == '\xAF') {
            i += 2;  // so does a narrow one
            continue;
        } else {
            return DecimalMark::Either;
        }
        if (first == 0) first = c;
        last = c;
    }
    if (digits == 0 || !is_mark_digit(first) || !is_mark_digit(last)) return DecimalMark::Either;
    if (points > 0 && commas > 0) {
        // 1.234,5 and 1,234.5: the last mark is the decimal one, and there is one of it.
        if ((last_mark == '.' ? points : commas) != 1) return DecimalMark::Either;
        return last_mark == '.' ? DecimalMark::Point : DecimalMark::Comma;
    }
    if (points + commas == 0) return DecimalMark::Either;
    // A mark that comes more than once groups digits: the other one is the decimal mark.
    if (points > 1) return DecimalMark::Comma;
    if (commas > 1) return DecimalMark::Point;
    const DecimalMark mark = last_mark == '.' ? DecimalMark::Point : DecimalMark::Comma;
    // Grouping puts three digits after the mark, and one to three before it, the first not a zero.
    if (after != 3 || before > 3 || first == '0') return mark;
    return DecimalMark::Either;
}

DecimalMarkEvidence::DecimalMarkEvidence(const std::vector<std::string>& columns,
                                         const std::optional<ExportMetadata>& metadata)
    : seen_(columns.size(), 0) {
    if (!metadata) return;
    for (size_t c = 0; c < columns.size(); ++c) {
        auto type = metadata->field_types.find(columns[c]);
        if (type != metadata->field_types.end() && !is_number_column_type(type->second)) seen_[c] = 4;
    }
}

std::vector<DecimalMark> DecimalMarkEvidence::marks(const std::vector<std::string>& columns,
                                                    const std::optional<ExportMetadata>& metadata) const {
    std::uint8_t file_seen = 0;
    if (metadata)
        for (size_t c = 0; c < columns.size() && c < seen_.size(); ++c) {
            auto type = metadata->field_types.find(columns[c]);
            if (type != metadata->field_types.end() && is_number_column_type(type->second))
                file_seen |= seen_[c];
        }
    auto mark_of = [](std::uint8_t seen) {
        return seen == 1 ? DecimalMark::Point : seen == 2 ? DecimalMark::Comma : DecimalMark::Either;
    };
    // Where no value tells, a file with its export's sidecar keeps the point the export wrote its
    // numbers with: a program that saves it again with decimal commas writes them into its values.
    const DecimalMark untold = mark_of(file_seen) != DecimalMark::Either ? mark_of(file_seen)
                               : metadata && file_seen == 0              ? DecimalMark::Point
                                                                         : DecimalMark::Either;
    std::vector<DecimalMark> out(seen_.size());
    for (size_t c = 0; c < seen_.size(); ++c)
        out[c] = seen_[c] == 1 || seen_[c] == 2 ? mark_of(seen_[c]) : untold;
    return out;
}

}  // namespace quorvel
