// Field population: the sample query, one pass of value counts per field, the shares and their order.
#include "admin/field_population.h"

#include "admin/admin_fields.h"
#include "salesforce/rest_api.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace quorvel {

namespace jr = json_record;

double share_in_tenths(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0;
    // floor(part * 1000 / whole + 1/2) without floating point, so 1 of 400 is exactly 3 tenths.
    const std::uint64_t tenths = (part * 2000 + whole) / (whole * 2);
    return static_cast<double>(tenths) / 10.0;
}

Result<FieldPopulationResult> analyse_field_population(const AdminOrg& org, const std::string& object_name,
                                                       std::uint64_t sample_limit) {
    QV_TRY_STATUS(require_api_name(object_name, "object"));
    QV_TRY_ASSIGN(DescribeResponse describe, org.describe_sobject(object_name));
    std::vector<const SObjectField*> chosen = plain_value_fields(describe);
    for (const SObjectField* field : chosen)
        QV_TRY_STATUS(require_api_name(field->name, "field"));

    std::string soql = "SELECT ";
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (i > 0) soql += ", ";
        soql += chosen[i]->name;
    }
    soql += " FROM " + object_name + " LIMIT " + std::to_string(sample_limit);
    QV_TRY_ASSIGN(SoqlResult sample, org.run_soql(soql));

    // Values are counted by view into the sample, which outlives the counts: no text is copied per
    // record. Values that are not text get their compact JSON text kept once per occurrence in `written`.
    std::vector<std::unordered_map<std::string_view, std::uint64_t>> counts(chosen.size());
    std::deque<std::string> written;
    for (auto& field_counts : counts)
        field_counts.reserve(std::min<size_t>(sample.records.size(), 4096));
    auto count_value = [&](size_t i, const RecordJson& value) {
        if (value.is_null()) return;
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (!text.empty()) ++counts[i][text];
        } else if (value.is_boolean()) {
            ++counts[i][value.get<bool>() ? std::string_view("true") : std::string_view("false")];
        } else {
            ++counts[i][written.emplace_back(value.dump())];
        }
    };
    // A record's members come in byte order of their names, so one merge walk against the chosen names
    // in that order finds every chosen member without a look-up per field.
    std::vector<std::pair<std::string_view, size_t>> by_name;
    for (size_t i = 0; i < chosen.size(); ++i)
        by_name.emplace_back(chosen[i]->name, i);
    std::stable_sort(by_name.begin(), by_name.end());
    for (const RecordJson& record : sample.records) {
        if (!record.is_object()) continue;
        auto member = record.begin();
        size_t at = 0;
        while (member != record.end() && at < by_name.size()) {
            const int order = std::string_view(member.key()).compare(by_name[at].first);
            if (order < 0) {
                ++member;
            } else if (order > 0) {
                ++at;
            } else {
                for (; at < by_name.size() && by_name[at].first == member.key(); ++at)
                    count_value(by_name[at].second, member.value());
                ++member;
            }
        }
    }

    FieldPopulationResult result;
    result.object_name = object_name;
    result.sample_size = sample.records.size();
    result.total_records = sample.total_size;
    result.fields.reserve(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        FieldPopulation field;
        field.name = chosen[i]->name;
        field.label = chosen[i]->label;
        field.field_type = chosen[i]->field_type;
        field.updateable = chosen[i]->updateable;
        std::uint64_t highest = 0;
        for (const auto& [value, count] : counts[i]) {
            field.populated_count += count;
            highest = std::max(highest, count);
        }
        field.sample_size = result.sample_size;
        field.distinct_count = counts[i].size();
        field.population_pct = share_in_tenths(field.populated_count, result.sample_size);
        field.dominant_pct = share_in_tenths(highest, field.populated_count);
        result.fields.push_back(std::move(field));
    }
    std::stable_sort(result.fields.begin(), result.fields.end(),
                     [](const FieldPopulation& a, const FieldPopulation& b) {
                         return a.population_pct < b.population_pct;
                     });
    return result;
}

namespace {

const jr::Shape<FieldPopulation>& field_shape() {
    static const jr::Shape<FieldPopulation> shape{
        "FieldPopulation",
        {
            jr::member("name", &FieldPopulation::name),
            jr::member("label", &FieldPopulation::label),
            jr::member("field_type", &FieldPopulation::field_type),
            jr::member("updateable", &FieldPopulation::updateable),
            jr::member("populated_count", &FieldPopulation::populated_count),
            jr::member("sample_size", &FieldPopulation::sample_size),
            jr::member<PercentCodec>("population_pct", &FieldPopulation::population_pct),
            jr::member("distinct_count", &FieldPopulation::distinct_count),
            jr::member<PercentCodec>("dominant_pct", &FieldPopulation::dominant_pct),
        }};
    return shape;
}

const jr::Shape<FieldPopulationResult>& result_shape() {
    static const jr::Shape<FieldPopulationResult> shape{
        "FieldPopulationResult",
        {
            jr::member("object_name", &FieldPopulationResult::object_name),
            jr::member("sample_size", &FieldPopulationResult::sample_size),
            jr::member("total_records", &FieldPopulationResult::total_records),
            jr::member<jr::ListCodec<jr::RecordCodec<FieldPopulation, field_shape>>>(
                "fields", &FieldPopulationResult::fields),
        }};
    return shape;
}

}  // namespace

jr::Json field_population_to_json(const FieldPopulationResult& result) {
    return jr::write_record(result, result_shape());
}

}  // namespace quorvel
