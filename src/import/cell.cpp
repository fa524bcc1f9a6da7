// Text and JSON forms of cells.
#include "import/cell.h"

#include <charconv>
#include <cmath>

namespace quorvel {

const char* cell_error_name(CellErrorKind kind) {
    switch (kind) {
        case CellErrorKind::Div0:
            return "Div0";
        case CellErrorKind::NA:
            return "NA";
        case CellErrorKind::Name:
            return "Name";
        case CellErrorKind::Null:
            return "Null";
        case CellErrorKind::Num:
            return "Num";
        case CellErrorKind::Ref:
            return "Ref";
        case CellErrorKind::Value:
            return "Value";
        case CellErrorKind::GettingData:
            return "GettingData";
        case CellErrorKind::Spill:
            return "Spill";
        case CellErrorKind::Calc:
            return "Calc";
    }
    return "Value";
}

namespace {

constexpr CellErrorKind kErrorKinds[] = {
    CellErrorKind::Div0,  CellErrorKind::NA,  CellErrorKind::Name,  CellErrorKind::Null,
    CellErrorKind::Num,   CellErrorKind::Ref, CellErrorKind::Value, CellErrorKind::GettingData,
    CellErrorKind::Spill, CellErrorKind::Calc};

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

const char* cell_error_text(CellErrorKind kind) {
    switch (kind) {
        case CellErrorKind::Div0:
            return "#DIV/0!";
        case CellErrorKind::NA:
            return "#N/A";
        case CellErrorKind::Name:
            return "#NAME?";
        case CellErrorKind::Null:
            return "#NULL!";
        case CellErrorKind::Num:
            return "#NUM!";
        case CellErrorKind::Ref:
            return "#REF!";
        case CellErrorKind::Value:
            return "#VALUE!";
        case CellErrorKind::GettingData:
            return "#GETTING_DATA";
        case CellErrorKind::Spill:
            return "#SPILL!";
        case CellErrorKind::Calc:
            return "#CALC!";
    }
    return "#VALUE!";
}

std::optional<CellErrorKind> error_value_of_text(std::string_view text) {
    // Checked first: almost every text is ruled out by its first byte.
    if (text.empty() || (text[0] != '#' && text[0] != '<' && text[0] != ' ')) return std::nullopt;
    text = trim_blanks(text);
    if (text.size() < 4) return std::nullopt;
    if (text[0] == '#') {
        for (CellErrorKind kind : kErrorKinds)
            if (text == cell_error_text(kind)) return kind;
        return std::nullopt;
    }
    constexpr std::string_view kOpen = "<error: ";
    if (text.substr(0, kOpen.size()) != kOpen || text.back() != '>') return std::nullopt;
    const std::string_view name = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
    for (CellErrorKind kind : kErrorKinds)
        if (name == cell_error_name(kind)) return kind;
    return std::nullopt;
}

std::uint8_t text_value_marks(std::string_view text) {
    return error_value_of_text(text) ? cell_mark::kErrorValue : 0;
}

std::string shortest_positional(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation of the largest double needs a little over 300 digits.
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, result.ptr);
}

namespace {

std::string error_text(CellErrorKind kind) {
    return std::string("<error: ") + cell_error_name(kind) + ">";
}

}  // namespace

std::string general_number_text(double value) {
    if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::trunc(value))
        return std::to_string(static_cast<std::int64_t>(value));
    return shortest_positional(value);
}

namespace {

struct TextVisitor {
    std::string operator()(const EmptyCell&) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return general_number_text(value); }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
    std::string operator()(const DateTimeCell& cell) const { return shortest_positional(cell.serial); }
    std::string operator()(const IsoDateTimeCell& cell) const { return cell.text; }
    std::string operator()(const IsoDurationCell& cell) const { return cell.text; }
    std::string operator()(CellErrorKind kind) const { return error_text(kind); }
};

struct JsonVisitor {
    nlohmann::json operator()(const EmptyCell&) const { return nullptr; }
    nlohmann::json operator()(const std::string& text) const {
        if (text.empty()) return nullptr;
        return text;
    }
    nlohmann::json operator()(std::int64_t value) const { return value; }
    nlohmann::json operator()(double value) const {
        if (!std::isfinite(value)) return nullptr;
        return value;
    }
    nlohmann::json operator()(bool value) const { return value; }
    nlohmann::json operator()(const DateTimeCell& cell) const { return shortest_positional(cell.serial); }
    nlohmann::json operator()(const IsoDateTimeCell& cell) const { return cell.text; }
    nlohmann::json operator()(const IsoDurationCell& cell) const { return cell.text; }
    nlohmann::json operator()(CellErrorKind kind) const { return error_text(kind); }
};

}  // namespace

bool view_cell(const Cell& cell, CellView& view) {
    using Kind = CellView::Kind;
    view = CellView{};
    if (std::holds_alternative<EmptyCell>(cell)) return false;
    if (auto* text = std::get_if<std::string>(&cell)) {
        view.text = *text;
    } else if (auto* i = std::get_if<std::int64_t>(&cell)) {
        view.kind = Kind::Integer;
        view.integer = *i;
    } else if (auto* f = std::get_if<double>(&cell)) {
        view.kind = Kind::Float;
        view.number = *f;
    } else if (auto* b = std::get_if<bool>(&cell)) {
        view.kind = Kind::Bool;
        view.boolean = *b;
    } else if (auto* d = std::get_if<DateTimeCell>(&cell)) {
        view.kind = Kind::DateTime;
        view.number = d->serial;
    } else if (auto* iso = std::get_if<IsoDateTimeCell>(&cell)) {
        view.kind = Kind::IsoDateTime;
        view.text = iso->text;
    } else if (auto* duration = std::get_if<IsoDurationCell>(&cell)) {
        view.kind = Kind::IsoDuration;
        view.text = duration->text;
    } else if (auto* error = std::get_if<CellErrorKind>(&cell)) {
        view.kind = Kind::Error;
        view.error = *error;
    }
    return true;
}

Cell cell_of_view(const CellView& view) {
    using Kind = CellView::Kind;
    switch (view.kind) {
        case Kind::Text:
            return std::string(view.text);
        case Kind::Integer:
            return view.integer;
        case Kind::Float:
            return view.number;
        case Kind::Bool:
            return view.boolean;
        case Kind::DateTime:
            return DateTimeCell{view.number};
        case Kind::IsoDateTime:
            return IsoDateTimeCell{std::string(view.text)};
        case Kind::IsoDuration:
            return IsoDurationCell{std::string(view.text)};
        case Kind::Error:
            return view.error;
    }
    return EmptyCell{};
}

std::string sheet_cell_to_text(const Cell& cell) {
    return std::visit(TextVisitor{}, cell);
}

nlohmann::json cell_to_json(const Cell& cell) {
    return std::visit(JsonVisitor{}, cell);
}

}  // namespace quorvel
