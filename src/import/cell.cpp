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

std::string cell_to_text(const Cell& cell) {
    return std::visit(TextVisitor{}, cell);
}

nlohmann::json cell_to_json(const Cell& cell) {
    return std::visit(JsonVisitor{}, cell);
}

}  // namespace quorvel
