#include "sync/text_values.h"

#include "core/json_record.h"
#include "core/utf8.h"
#include "import/cell.h"
#include "sync/number_texts.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace quorvel {
namespace {

bool stored_blank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool is_ascii(std::string_view text) {
    // Eight bytes at a time: every text cell of a review passes here.
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// Whether every character is below U+0300, where the combining marks begin: such a text (ASCII, Latin
// letters with their accents composed, "Łódź") is in NFC. The UTF-8 of U+0300 and above begins with a
// byte of 0xCC or more.
bool below_combining_marks(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0xCC; });
}

// The NFC form of valid UTF-8 text that is not ASCII; none when it already is NFC or cannot be read.
std::optional<std::string> nfc_form(std::string_view text) {
    if (below_combining_marks(text) || !utf8_valid(text)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    if (nfc->isNormalizedUTF8(piece, status) || U_FAILURE(status)) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    status = U_ZERO_ERROR;
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::string case_folded(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .foldCase()
        .toUTF8String(out);
    return out;
}

}  // namespace

std::optional<std::string> stored_text_form(std::string_view text) {
    // Most texts are ASCII without a blank at either end: one pass tells.
    if (!text.empty() && !stored_blank(text.front()) && !stored_blank(text.back()) && is_ascii(text))
        return std::nullopt;
    std::size_t begin = 0, end = text.size();
    while (begin < end && stored_blank(text[begin]))
        ++begin;
    while (end > begin && stored_blank(text[end - 1]))
        --end;
    const std::string_view trimmed = text.substr(begin, end - begin);
    auto normalised = nfc_form(trimmed);
    if (normalised) return normalised;
    if (trimmed.size() == text.size()) return std::nullopt;
    return std::string(trimmed);
}

std::string number_cell_text(const nlohmann::json& number) {
    if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
    if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
    const double value = number.get<double>();
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    // Past the digits a spreadsheet keeps, the number's own digits would be made up: it is written as
    // the spreadsheet shows it, in scientific form.
    if (std::isfinite(value) && std::fabs(value) >= 1e15) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*E", kSpreadsheetDigits - 1, value);
        std::string shown(text);
        const std::size_t e = shown.find('E');
        std::size_t end = e;
        while (end > 0 && shown[end - 1] == '0')
            --end;
        if (end > 0 && shown[end - 1] == '.') --end;
        shown.erase(end, e - end);
        return shown;
    }
    return shortest_positional(value);
}

bool is_error_value_text(std::string_view text) {
    if (text.empty()) return false;
    if (text[0] == '#') {
        static constexpr std::array<std::string_view, 22> kErrors = {
            "#N/A",   "#DIV/0!", "#VALUE!",   "#REF!",     "#NAME?", "#NUM!",        "#NULL!", "#SPILL!",
            "#CALC!", "#NV",     "#WERT!",    "#BEZUG!",   "#ZAHL!", "#VALEUR!",     "#NOM?",  "#NOMBRE!",
            "#NUL!",  "#FIELD!", "#BLOCKED!", "#CONNECT!", "#BUSY!", "#GETTING_DATA"};
        return std::find(kErrors.begin(), kErrors.end(), text) != kErrors.end();
    }
    // Calc writes its own errors by number: "Err:502".
    if (text.size() == 7 && text.starts_with("Err:") &&
        std::all_of(text.begin() + 4, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    if (text.starts_with("<error: ") && text.ends_with(">")) {
        const std::string_view kind = text.substr(8, text.size() - 9);
        for (CellErrorKind error :
             {CellErrorKind::Div0, CellErrorKind::NA, CellErrorKind::Name, CellErrorKind::Null,
              CellErrorKind::Num, CellErrorKind::Ref, CellErrorKind::Value, CellErrorKind::GettingData})
            if (kind == cell_error_name(error)) return true;
    }
    return false;
}

std::optional<bool> checkbox_word(std::string_view text) {
    // The words as the programs write them; a word is read in any case, so Turkish and Greek are held in
    // both cases (their capitals fold to other letters than their small ones).
    static const std::unordered_map<std::string, bool> kWords = [] {
        static constexpr std::array<std::pair<std::string_view, bool>, 40> kList = {{
            {"TRUE", true},     {"FALSE", false},     {"WAHR", true},      {"FALSCH", false},
            {"VRAI", true},     {"FAUX", false},      {"VERDADERO", true}, {"FALSO", false},
            {"VERO", true},     {"VERDADEIRO", true}, {"WAAR", true},      {"ONWAAR", false},
            {"SANT", true},     {"FALSKT", false},    {"SAND", true},      {"FALSK", false},
            {"SANN", true},     {"USANN", false},     {"TOSI", true},      {"EPÄTOSI", false},
            {"PRAWDA", true},   {"FAŁSZ", false},     {"PRAVDA", true},    {"NEPRAVDA", false},
            {"IGAZ", true},     {"HAMIS", false},     {"ИСТИНА", true},    {"ЛОЖЬ", false},
            {"DOĞRU", true},    {"YANLIŞ", false},    {"doğru", true},     {"yanlış", false},
            {"ΑΛΗΘΕΣ", true},   {"ΨΕΥΔΕΣ", false},    {"αληθές", true},    {"ψευδές", false},
            {"ADEVĂRAT", true}, {"FALS", false},      {"ИСТИНИТО", true},  {"НЕИСТИНИТО", false},
        }};
        std::unordered_map<std::string, bool> words;
        for (const auto& [word, value] : kList)
            words.emplace(case_folded(word), value);
        return words;
    }();
    if (text.empty() || text.size() > 32 || !utf8_valid(text)) return std::nullopt;
    auto it = kWords.find(case_folded(text));
    if (it == kWords.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> spreadsheet_rewrite(std::string_view label, std::string_view sheet,
                                               std::string_view org) {
    if (sheet.empty() || org.empty()) return std::nullopt;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (org.size() > 1 && org[0] == '0' && std::all_of(org.begin(), org.end(), digit)) {
        const std::size_t first = std::min(org.find_first_not_of('0'), org.size() - 1);
        if (sheet == org.substr(first))
            return std::string(label) + ": Salesforce holds " + std::string(org) + "; the file's " +
                   std::string(sheet) +
                   " looks like the spreadsheet dropped its leading zeros: left as it is";
    }
    // pandas writes a column of whole numbers with a missing value among them as decimals: "501.0".
    if (org.size() > 0 && std::all_of(org.begin(), org.end(), digit) && sheet.ends_with(".0")) {
        const std::string_view whole = sheet.substr(0, sheet.size() - 2);
        const std::size_t first = std::min(org.find_first_not_of('0'), org.size() - 1);
        if (whole == org || whole == org.substr(first))
            return std::string(label) + ": Salesforce holds " + std::string(org) + "; the file's " +
                   std::string(sheet) +
                   " looks like the spreadsheet wrote it as a decimal number: left as it is";
    }
    if (auto shown = scientific_number(sheet); shown && rounds_to(org, *shown))
        return std::string(label) + ": Salesforce holds " + std::string(org) + "; the file's " +
               std::string(sheet) + " looks like the spreadsheet wrote it in scientific form: left as it is";
    return std::nullopt;
}

}  // namespace quorvel
