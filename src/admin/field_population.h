// The field-population audit: one sample query over every plain-valued field of an object, and per field
// how often it is filled, how many different values it holds and how much of it is one single value.
#pragma once

#include "admin/admin_org.h"
#include "core/app_error.h"
#include "core/json_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr std::uint64_t kDefaultPopulationSample = 2000;

struct FieldPopulation {
    std::string name;
    std::string label;
    std::string field_type;
    bool updateable = false;
    std::uint64_t populated_count = 0;
    std::uint64_t sample_size = 0;
    double population_pct = 0;
    std::uint64_t distinct_count = 0;
    double dominant_pct = 0;
};

struct FieldPopulationResult {
    std::string object_name;
    std::uint64_t sample_size = 0;
    std::uint64_t total_records = 0;
    std::vector<FieldPopulation> fields;  // least populated first; ties keep the describe's order
};

// A share in per cent with one decimal: round(part / whole * 1000) / 10 in whole-number arithmetic
// (halves away from zero), 0 when whole is 0.
double share_in_tenths(std::uint64_t part, std::uint64_t whole);

// Describes `object_name`, samples up to `sample_limit` records of its fields (compound and binary ones
// left out) and measures each. "VALIDATION_ERROR" for an object name that is not an API name (nothing is
// asked); the describe's or the query's failure unchanged.
Result<FieldPopulationResult> analyse_field_population(const AdminOrg& org, const std::string& object_name,
                                                       std::uint64_t sample_limit);

json_record::Json field_population_to_json(const FieldPopulationResult& result);

}  // namespace quorvel
