// Cell texts over the C API's flat vectors.
#include "data_pool/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvel {

namespace {

struct TypeOwner {
    duckdb_logical_type type;
    ~TypeOwner() {
        if (type) duckdb_destroy_logical_type(&type);
    }
};

template <typename T>
T read_at(duckdb_vector vector, idx_t row) {
    T value;
    std::memcpy(&value, static_cast<const char*>(duckdb_vector_get_data(vector)) + row * sizeof(T),
                sizeof(T));
    return value;
}

std::string int128_text(__int128 value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : value;
    std::string digits;
    while (magnitude > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return negative ? "-" + digits : digits;
}

__int128 hugeint_value(duckdb_vector vector, idx_t row) {
    duckdb_hugeint h = read_at<duckdb_hugeint>(vector, row);
    return (static_cast<__int128>(h.upper) << 64) | h.lower;
}

std::string uint128_text(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

}  // namespace

// "HH:MM:SS.sss" of a time of day in microseconds; the sub-millisecond rest is dropped, as Salesforce
// keeps milliseconds.
std::string time_of_day_text(std::int64_t micros) {
    const duckdb_time_struct parts = duckdb_from_time(duckdb_time{micros});
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.hour, parts.min, parts.sec,
                  parts.micros / 1000);
    return text;
}

// "YYYY-MM-DD"; DuckDB's infinite dates as "infinity" and "-infinity".
std::string date_text(duckdb_date date) {
    if (!duckdb_is_finite_date(date)) return date.days > 0 ? "infinity" : "-infinity";
    const duckdb_date_struct parts = duckdb_from_date(date);
    char text[24];
    std::snprintf(text, sizeof text, parts.year < 0 ? "-%04d-%02d-%02d" : "%04d-%02d-%02d",
                  parts.year < 0 ? -parts.year : parts.year, parts.month, parts.day);
    return text;
}

// ISO 8601 in UTC with milliseconds, "2024-03-01T08:30:00.250Z", from microseconds since the epoch.
std::string timestamp_text(std::int64_t micros) {
    const duckdb_timestamp stamp{micros};
    if (!duckdb_is_finite_timestamp(stamp)) return micros > 0 ? "infinity" : "-infinity";
    constexpr std::int64_t kDay = 86'400'000'000;
    std::int64_t days = micros / kDay, rest = micros % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    return date_text(duckdb_date{static_cast<std::int32_t>(days)}) + "T" + time_of_day_text(rest) + "Z";
}

namespace {

// Microseconds of a timestamp stored in another unit; the nanoseconds below a microsecond are dropped.
std::int64_t timestamp_micros(duckdb_type id, std::int64_t stored) {
    switch (id) {
        case DUCKDB_TYPE_TIMESTAMP_S:
            return stored * 1'000'000;
        case DUCKDB_TYPE_TIMESTAMP_MS:
            return stored * 1'000;
        case DUCKDB_TYPE_TIMESTAMP_NS:
            return stored / 1'000 - (stored % 1'000 < 0 ? 1 : 0);
        default:
            return stored;
    }
}

// TIME WITH TIME ZONE as "HH:MM:SS.sss+HH:MM".
std::string time_tz_text(duckdb_time_tz value) {
    const duckdb_time_tz_struct parts = duckdb_from_time_tz(value);
    std::string out = time_of_day_text(duckdb_to_time(parts.time).micros);
    const int offset = parts.offset < 0 ? -parts.offset : parts.offset;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", parts.offset < 0 ? '-' : '+', offset / 3600,
                  offset / 60 % 60);
    return out + text;
}

// A BIT string: its first byte counts the padding bits at the front of the second byte.
std::string bit_text(const std::string& bytes) {
    if (bytes.empty()) return {};
    const unsigned padding = static_cast<unsigned char>(bytes[0]);
    std::string out;
    for (size_t i = 1; i < bytes.size(); ++i)
        for (int bit = 7; bit >= 0; --bit)
            if (i > 1 || static_cast<unsigned>(7 - bit) >= padding)
                out += (static_cast<unsigned char>(bytes[i]) >> bit) & 1 ? '1' : '0';
    return out;
}

// A VARINT: a three-byte header holding the sign (its top bit set for numbers from zero up) and the
// byte count, then the magnitude's bytes, most significant first; every byte is inverted for negatives.
std::string varint_text(const std::string& bytes) {
    if (bytes.size() < 3) return "0";
    const bool negative = (static_cast<unsigned char>(bytes[0]) & 0x80) == 0;
    std::vector<unsigned> magnitude;  // base-256 digits, most significant first
    for (size_t i = 3; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        magnitude.push_back(negative ? static_cast<unsigned char>(~byte) : byte);
    }
    std::string digits;
    // Long division by 10 000 gives four decimal digits a step.
    while (!magnitude.empty()) {
        unsigned remainder = 0;
        std::vector<unsigned> quotient;
        for (unsigned digit : magnitude) {
            const unsigned current = remainder * 256 + digit;
            if (!quotient.empty() || current / 10000 != 0) quotient.push_back(current / 10000);
            remainder = current % 10000;
        }
        char chunk[8];
        std::snprintf(chunk, sizeof chunk, quotient.empty() ? "%u" : "%04u", remainder);
        digits.insert(0, chunk);
        magnitude = std::move(quotient);
    }
    if (digits.empty() || digits == "0") return "0";
    return negative ? "-" + digits : digits;
}

// The unscaled integer with the point placed `scale` digits from the right.
std::string decimal_text(__int128 unscaled, std::uint8_t scale) {
    std::string digits = int128_text(unscaled < 0 ? -unscaled : unscaled);
    if (scale > 0) {
        if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, ".");
    }
    return unscaled < 0 ? "-" + digits : digits;
}

std::string string_at(duckdb_vector vector, idx_t row) {
    auto* items = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
    duckdb_string_t* item = &items[row];
    return std::string(duckdb_string_t_data(item), duckdb_string_t_length(*item));
}

bool is_null(duckdb_vector vector, idx_t row) {
    uint64_t* validity = duckdb_vector_get_validity(vector);
    return validity && !duckdb_validity_row_is_valid(validity, row);
}

Result<std::string> diagnostic(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// The elements [offset, offset + count) of a child vector, in diagnostic form, as "[a, b]".
Result<std::string> element_list(duckdb_vector child, duckdb_logical_type child_type, idx_t offset,
                                 idx_t count) {
    std::string out = "[";
    for (idx_t i = 0; i < count; ++i) {
        QV_TRY_ASSIGN(std::string element, diagnostic(child, child_type, offset + i));
        out += (i ? ", " : "") + element;
    }
    return out + "]";
}

Result<std::string> enum_label(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    idx_t index = 0;
    switch (duckdb_enum_internal_type(type)) {
        case DUCKDB_TYPE_UTINYINT:
            index = read_at<uint8_t>(vector, row);
            break;
        case DUCKDB_TYPE_USMALLINT:
            index = read_at<uint16_t>(vector, row);
            break;
        default:
            index = read_at<uint32_t>(vector, row);
            break;
    }
    char* label = duckdb_enum_dictionary_value(type, index);
    if (!label) return make_app_error(codes::kDb, "failed to read cell: unknown enum value");
    std::string out(label);
    duckdb_free(label);
    return out;
}

// The kind name and raw payload: Date32(days), Timestamp(Microsecond, n), List([...]) and so on.
Result<std::string> diagnostic(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    if (is_null(vector, row)) return std::string("Null");
    const duckdb_type id = duckdb_get_type_id(type);
    auto wrap = [](const char* kind, const std::string& payload) {
        return std::string(kind) + "(" + payload + ")";
    };
    switch (id) {
        case DUCKDB_TYPE_BOOLEAN:
            return wrap("Boolean", read_at<bool>(vector, row) ? "true" : "false");
        case DUCKDB_TYPE_TINYINT:
            return wrap("TinyInt", std::to_string(read_at<int8_t>(vector, row)));
        case DUCKDB_TYPE_SMALLINT:
            return wrap("SmallInt", std::to_string(read_at<int16_t>(vector, row)));
        case DUCKDB_TYPE_INTEGER:
            return wrap("Int", std::to_string(read_at<int32_t>(vector, row)));
        case DUCKDB_TYPE_BIGINT:
            return wrap("BigInt", std::to_string(read_at<int64_t>(vector, row)));
        case DUCKDB_TYPE_HUGEINT:
            return wrap("HugeInt", int128_text(hugeint_value(vector, row)));
        case DUCKDB_TYPE_UTINYINT:
            return wrap("UTinyInt", std::to_string(read_at<uint8_t>(vector, row)));
        case DUCKDB_TYPE_USMALLINT:
            return wrap("USmallInt", std::to_string(read_at<uint16_t>(vector, row)));
        case DUCKDB_TYPE_UINTEGER:
            return wrap("UInt", std::to_string(read_at<uint32_t>(vector, row)));
        case DUCKDB_TYPE_UBIGINT:
            return wrap("UBigInt", std::to_string(read_at<uint64_t>(vector, row)));
        case DUCKDB_TYPE_FLOAT:
            return wrap("Float", float_to_text(read_at<float>(vector, row)));
        case DUCKDB_TYPE_DOUBLE:
            return wrap("Double", double_to_text(read_at<double>(vector, row)));
        case DUCKDB_TYPE_VARCHAR:
            return wrap("Text", "\"" + string_at(vector, row) + "\"");
        case DUCKDB_TYPE_DATE:
            return wrap("Date", date_text(read_at<duckdb_date>(vector, row)));
        case DUCKDB_TYPE_TIME:
            return wrap("Time", time_of_day_text(read_at<std::int64_t>(vector, row)));
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
            return wrap("Timestamp",
                        timestamp_text(timestamp_micros(id, read_at<std::int64_t>(vector, row))));
        case DUCKDB_TYPE_INTERVAL: {
            duckdb_interval v = read_at<duckdb_interval>(vector, row);
            return "Interval { months: " + std::to_string(v.months) + ", days: " + std::to_string(v.days) +
                   ", nanos: " + std::to_string(v.micros * 1000) + " }";
        }
        case DUCKDB_TYPE_BLOB: {
            std::string bytes = string_at(vector, row), out;
            for (size_t i = 0; i < bytes.size(); ++i)
                out += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
            return wrap("Blob", "[" + out + "]");
        }
        case DUCKDB_TYPE_DECIMAL: {
            QV_TRY_ASSIGN(std::string text, value_to_text(vector, type, row));
            return wrap("Decimal", text);
        }
        case DUCKDB_TYPE_ENUM: {
            QV_TRY_ASSIGN(std::string label, enum_label(vector, type, row));
            return wrap("Enum", "\"" + label + "\"");
        }
        case DUCKDB_TYPE_LIST:
        case DUCKDB_TYPE_MAP: {
            auto entry = read_at<duckdb_list_entry>(vector, row);
            TypeOwner child_type{duckdb_list_type_child_type(type)};
            QV_TRY_ASSIGN(std::string items, element_list(duckdb_list_vector_get_child(vector),
                                                          child_type.type, entry.offset, entry.length));
            return wrap(id == DUCKDB_TYPE_LIST ? "List" : "Map", items);
        }
        case DUCKDB_TYPE_ARRAY: {
            const idx_t size = duckdb_array_type_array_size(type);
            TypeOwner child_type{duckdb_array_type_child_type(type)};
            QV_TRY_ASSIGN(std::string items, element_list(duckdb_array_vector_get_child(vector),
                                                          child_type.type, row * size, size));
            return wrap("Array", items);
        }
        case DUCKDB_TYPE_STRUCT:
        case DUCKDB_TYPE_UNION: {
            std::string out;
            const idx_t count = duckdb_struct_type_child_count(type);
            for (idx_t i = 0; i < count; ++i) {
                char* name = duckdb_struct_type_child_name(type, i);
                TypeOwner child_type{duckdb_struct_type_child_type(type, i)};
                auto value = diagnostic(duckdb_struct_vector_get_child(vector, i), child_type.type, row);
                out += (i ? ", " : "") + std::string(name ? name : "") + ": " +
                       (value.ok() ? value.value() : std::string("?"));
                if (name) duckdb_free(name);
                if (!value.ok()) return std::move(value).error();
            }
            return wrap(id == DUCKDB_TYPE_STRUCT ? "Struct" : "Union", "{" + out + "}");
        }
        case DUCKDB_TYPE_UUID: {
            // Stored with the top bit flipped so that uuids sort as unsigned numbers.
            duckdb_hugeint h = read_at<duckdb_hugeint>(vector, row);
            const std::uint64_t upper = static_cast<std::uint64_t>(h.upper) ^ (std::uint64_t{1} << 63);
            char text[40];
            std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(upper),
                          static_cast<unsigned long long>(h.lower));
            return wrap("Uuid", text);
        }
        case DUCKDB_TYPE_UHUGEINT: {
            const duckdb_uhugeint h = read_at<duckdb_uhugeint>(vector, row);
            return wrap("UHugeInt", uint128_text((static_cast<unsigned __int128>(h.upper) << 64) | h.lower));
        }
        case DUCKDB_TYPE_TIME_TZ:
            return wrap("TimeTz", time_tz_text(read_at<duckdb_time_tz>(vector, row)));
        case DUCKDB_TYPE_BIT:
            return wrap("Bit", bit_text(string_at(vector, row)));
        case DUCKDB_TYPE_BIGNUM:
            return wrap("Varint", varint_text(string_at(vector, row)));
        default:
            return make_app_error_owned(codes::kDb, "failed to read cell: no text form for column type " +
                                                        std::to_string(static_cast<int>(id)));
    }
}

}  // namespace

std::string float_to_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // The float's own shortest digits: widened to a double, 0.1f would show its binary tail.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

std::string double_to_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    const double magnitude = std::fabs(value);
    // Amounts up to 10^21 read as plain digits (1000000000000000, not 1e+15), as JSON writers show them.
    if (std::find(buffer, written.ptr, 'e') != written.ptr && magnitude >= 1e-5 && magnitude < 1e21)
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

Result<std::string> value_to_text(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    if (is_null(vector, row)) return std::string();
    switch (duckdb_get_type_id(type)) {
        case DUCKDB_TYPE_BOOLEAN:
            return std::string(read_at<bool>(vector, row) ? "true" : "false");
        case DUCKDB_TYPE_TINYINT:
            return std::to_string(read_at<int8_t>(vector, row));
        case DUCKDB_TYPE_SMALLINT:
            return std::to_string(read_at<int16_t>(vector, row));
        case DUCKDB_TYPE_INTEGER:
            return std::to_string(read_at<int32_t>(vector, row));
        case DUCKDB_TYPE_BIGINT:
            return std::to_string(read_at<int64_t>(vector, row));
        case DUCKDB_TYPE_HUGEINT:
            return int128_text(hugeint_value(vector, row));
        case DUCKDB_TYPE_UINTEGER:
            return std::to_string(read_at<uint32_t>(vector, row));
        case DUCKDB_TYPE_FLOAT:
            return float_to_text(read_at<float>(vector, row));
        case DUCKDB_TYPE_DOUBLE:
            return double_to_text(read_at<double>(vector, row));
        case DUCKDB_TYPE_VARCHAR:
            return string_at(vector, row);
        case DUCKDB_TYPE_DECIMAL: {
            const std::uint8_t scale = duckdb_decimal_scale(type);
            switch (duckdb_decimal_internal_type(type)) {
                case DUCKDB_TYPE_SMALLINT:
                    return decimal_text(read_at<int16_t>(vector, row), scale);
                case DUCKDB_TYPE_INTEGER:
                    return decimal_text(read_at<int32_t>(vector, row), scale);
                case DUCKDB_TYPE_BIGINT:
                    return decimal_text(read_at<int64_t>(vector, row), scale);
                default:
                    return decimal_text(hugeint_value(vector, row), scale);
            }
        }
        case DUCKDB_TYPE_DATE:
            return date_text(read_at<duckdb_date>(vector, row));
        case DUCKDB_TYPE_TIME:
            return time_of_day_text(read_at<std::int64_t>(vector, row));
        case DUCKDB_TYPE_TIME_TZ:
            return time_tz_text(read_at<duckdb_time_tz>(vector, row));
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
            return timestamp_text(
                timestamp_micros(duckdb_get_type_id(type), read_at<std::int64_t>(vector, row)));
        default:
            return diagnostic(vector, type, row);
    }
}

}  // namespace quorvel
