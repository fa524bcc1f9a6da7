// What the audit results share as JSON: amounts that may be missing (written as null when absent or not
// finite) and 32-bit counts, as record-table codecs, and how a row of an org's answer is read.
#pragma once

#include "core/json_read.h"
#include "core/json_record.h"
#include "salesforce/records.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// An optional amount: null (or absent, with Absence::Optional) is none, any JSON number is one.
struct OptionalAmountCodec {
    static std::optional<std::string> read(const json_record::Json& value, std::optional<double>& target) {
        if (value.is_null()) {
            target.reset();
            return std::nullopt;
        }
        if (auto failure = json_read::check_f64(value)) return failure;
        target = value.get<double>();
        return std::nullopt;
    }
    static json_record::Json write(const std::optional<double>& value) {
        if (!value || !std::isfinite(*value)) return json_record::Json(nullptr);
        return json_record::Json(*value);
    }
};

struct U32Codec {
    static std::optional<std::string> read(const json_record::Json& value, std::uint32_t& target) {
        if (auto failure = json_read::check_u32(value)) return failure;
        target = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return std::nullopt;
    }
    static json_record::Json write(std::uint32_t value) { return json_record::Json(value); }
};

// Reading one row of a query's answer, as the audits do: a member that is a non-empty text; a count
// that is a non-negative JSON integer (else 0); an amount that is any JSON number (else 0).
std::optional<std::string> row_text(const RecordJson& row, const char* member);
std::uint64_t row_count(const RecordJson& row, const char* member);
double row_amount(const RecordJson& row, const char* member);

}  // namespace quorvel
