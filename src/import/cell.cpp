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
    }
    return "Value";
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

struct TextVisitor {
    std::string operator()(const EmptyCell&) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const {
        if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::trunc(value))
            return std::to_string(static_cast<std::int64_t>(value));
        return shortest_positional(value);
    }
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
