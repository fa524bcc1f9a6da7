// A review's ledger marks as write_diff_result writes them, with each run's fixed words put together once.
#include "sync/ledger_marks_text.h"

#include <charconv>

namespace quorvel {

namespace {
namespace marks_text {

// A text inside a JSON string. Ids and the dates are plain ASCII; anything else is escaped all the same.
void append_escaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    bool plain = true;
    for (const char c : text)
        plain = plain && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
    if (plain) {
        out += text;
        return;
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
}

bool plain_text(std::string_view text) {
    for (const char c : text)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The length of `text` as append_escaped writes it.
std::size_t escaped_size(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        n += c == '"' || c == '\\' ? 2 : static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    return n;
}

void append_number(std::string& out, std::uint64_t n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

std::size_t digits_of(std::uint64_t n) {
    std::size_t d = 1;
    for (; n >= 10; n /= 10)
        ++d;
    return d;
}

constexpr std::string_view kMarkOpen = "{\"row_number\":";
constexpr std::string_view kPerhaps = ", perhaps as ";
constexpr std::string_view kChanged = "; changed since";
constexpr std::string_view kNull = "null";
constexpr std::string_view kChangedTrue = ",\"changed_since\":true}";
constexpr std::string_view kChangedFalse = ",\"changed_since\":false}";

}  // namespace marks_text
}  // namespace

LedgerMarksText::LedgerMarksText(const CreateLedger& ledger)
    : ledger_(ledger), plain_ids_(marks_text::plain_text(ledger.ids)) {
    runs_.reserve(ledger.runs.size());
    char number[24];
    for (const LedgerRun& run : ledger.runs) {
        RunText text;
        text.made = ",\"kind\":\"created\",\"message\":\"created by the push of " + run.date + " as ";
        text.may =
            ",\"kind\":\"may_exist\",\"message\":\"may already be in Salesforce (push of " + run.date + ')';
        text.sync_id = "\",\"sync_id\":\"";
        marks_text::append_escaped(text.sync_id, run.sync_id);
        text.sync_id += "\",\"pushed_at\":";
        text.sync_id.append(number, std::to_chars(number, number + sizeof number, run.started_at).ptr);
        text.sync_id += ",\"record_id\":";
        runs_.push_back(std::move(text));
    }
}

std::size_t LedgerMarksText::id_size(std::string_view id) const {
    return plain_ids_ ? id.size() : marks_text::escaped_size(id);
}

void LedgerMarksText::append_id(std::string& out, std::string_view id) const {
    if (plain_ids_)
        out.append(id);
    else
        marks_text::append_escaped(out, id);
}

std::size_t LedgerMarksText::size(const std::vector<RowMatch>& matches) const {
    std::size_t n = matches.empty() ? 0 : matches.size() - 1;
    for (const RowMatch& match : matches) {
        const LedgerCreate& create = ledger_.creates[match.create];
        const RunText& run = runs_[create.run];
        const std::size_t id = create.id_size == 0 ? 0 : id_size(ledger_.record_id(create));
        n += marks_text::kMarkOpen.size() + marks_text::digits_of(match.row_number) + run.sync_id.size();
        if (create.made)
            n += run.made.size() + id;
        else
            n += run.may.size() + (id == 0 ? 0 : marks_text::kPerhaps.size() + id);
        if (match.changed_since) n += marks_text::kChanged.size();
        n += id == 0 ? marks_text::kNull.size() : id + 2;
        n += match.changed_since ? marks_text::kChangedTrue.size() : marks_text::kChangedFalse.size();
    }
    return n;
}

void LedgerMarksText::append(std::string& out, const std::vector<RowMatch>& matches) const {
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const RowMatch& match = matches[i];
        const LedgerCreate& create = ledger_.creates[match.create];
        const RunText& run = runs_[create.run];
        const std::string_view id = ledger_.record_id(create);
        if (i > 0) out += ',';
        out.append(marks_text::kMarkOpen);
        marks_text::append_number(out, match.row_number);
        if (create.made) {
            out.append(run.made);
            append_id(out, id);
        } else {
            out.append(run.may);
            if (!id.empty()) {
                out.append(marks_text::kPerhaps);
                append_id(out, id);
            }
        }
        if (match.changed_since) out.append(marks_text::kChanged);
        out.append(run.sync_id);
        if (id.empty()) {
            out.append(marks_text::kNull);
        } else {
            out += '"';
            append_id(out, id);
            out += '"';
        }
        out.append(match.changed_since ? marks_text::kChangedTrue : marks_text::kChangedFalse);
    }
}

}  // namespace quorvel
