// The dashboard document's member tables, walked by its reader and its writer alike.
#include "dashboard/dashboard_config.h"

#include "core/json_read.h"

#include <array>
#include <exception>
#include <utility>

namespace quorvel {

namespace jr = json_record;
using jr::Absence;
using jr::Json;

namespace {

template <typename E, size_t N>
using Words = std::array<std::pair<E, const char*>, N>;

constexpr Words<Measure, 6> kMeasureWords = {{{Measure::Count, "count"},
                                              {Measure::Sum, "sum"},
                                              {Measure::Avg, "avg"},
                                              {Measure::Min, "min"},
                                              {Measure::Max, "max"},
                                              {Measure::CountDistinct, "count_distinct"}}};
constexpr Words<FilterOp, 11> kFilterOpWords = {{{FilterOp::Eq, "eq"},
                                                 {FilterOp::Neq, "neq"},
                                                 {FilterOp::Gt, "gt"},
                                                 {FilterOp::Gte, "gte"},
                                                 {FilterOp::Lt, "lt"},
                                                 {FilterOp::Lte, "lte"},
                                                 {FilterOp::Contains, "contains"},
                                                 {FilterOp::In, "in"},
                                                 {FilterOp::NotIn, "not_in"},
                                                 {FilterOp::IsEmpty, "is_empty"},
                                                 {FilterOp::IsNotEmpty, "is_not_empty"}}};
constexpr Words<MetricFormat, 3> kFormatWords = {{{MetricFormat::Number, "number"},
                                                  {MetricFormat::Currency, "currency"},
                                                  {MetricFormat::Percent, "percent"}}};
constexpr Words<DerivedOp, 4> kDerivedOpWords = {{{DerivedOp::Add, "add"},
                                                  {DerivedOp::Subtract, "subtract"},
                                                  {DerivedOp::Multiply, "multiply"},
                                                  {DerivedOp::Divide, "divide"}}};

// "expected `a` or `b`" for two values, "expected one of `a`, `b`, `c`" for more.
template <typename E, size_t N>
std::string expected_words(const Words<E, N>& words) {
    std::string out = N == 2 ? "expected " : "expected one of ";
    for (size_t i = 0; i < N; ++i) {
        if (i) out += N == 2 ? " or " : ", ";
        out += "`" + std::string(words[i].second) + "`";
    }
    return out;
}

template <const auto& kWords>
struct EnumCodec {
    template <typename E>
    static std::optional<std::string> read(const Json& value, E& target) {
        if (auto mismatch = json_read::check_string(value)) return mismatch;
        const auto& word = value.get_ref<const std::string&>();
        for (const auto& [item, text] : kWords) {
            if (word == text) {
                target = item;
                return std::nullopt;
            }
        }
        return "unknown variant `" + word + "`, " + expected_words(kWords);
    }
    template <typename E>
    static Json write(E item) {
        for (const auto& [candidate, text] : kWords)
            if (candidate == item) return Json(text);
        return Json(nullptr);
    }
};

using MeasureCodec = EnumCodec<kMeasureWords>;
using FilterOpCodec = EnumCodec<kFilterOpWords>;
using FormatCodec = EnumCodec<kFormatWords>;
using DerivedOpCodec = EnumCodec<kDerivedOpWords>;

const jr::Shape<Filter>& filter_shape() {
    static const jr::Shape<Filter> shape{"Filter",
                                         {
                                             jr::member("column", &Filter::column),
                                             jr::member<FilterOpCodec>("op", &Filter::op),
                                             jr::member("value", &Filter::value, Absence::Defaulted),
                                         },
                                         jr::Forms::ObjectOnly};
    return shape;
}
using Filters = jr::ListCodec<jr::RecordCodec<Filter, filter_shape>>;

// "kind" is read by the metric's own codec; the shapes hold the variant's members.
const jr::Shape<BaseMetric>& base_shape() {
    static const jr::Shape<BaseMetric> shape{
        "BaseMetric",
        {
            jr::member("id", &BaseMetric::id),
            jr::member("label", &BaseMetric::label),
            jr::member("pool_id", &BaseMetric::pool_id),
            jr::member("table", &BaseMetric::table),
            jr::member<MeasureCodec>("measure", &BaseMetric::measure),
            jr::member("column", &BaseMetric::column, Absence::Optional),
            jr::member<Filters>("filters", &BaseMetric::filters, Absence::Defaulted),
            jr::member<FormatCodec>("format", &BaseMetric::format),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<DerivedMetric>& derived_shape() {
    static const jr::Shape<DerivedMetric> shape{"DerivedMetric",
                                                {
                                                    jr::member("id", &DerivedMetric::id),
                                                    jr::member("label", &DerivedMetric::label),
                                                    jr::member("left", &DerivedMetric::left),
                                                    jr::member<DerivedOpCodec>("op", &DerivedMetric::op),
                                                    jr::member("right", &DerivedMetric::right),
                                                    jr::member<FormatCodec>("format", &DerivedMetric::format),
                                                },
                                                jr::Forms::ObjectOnly};
    return shape;
}

constexpr Words<int, 2> kKindWords = {{{0, "base"}, {1, "derived"}}};

// The variant is named by "kind" inside the metric object, anywhere among its members.
struct MetricCodec {
    static std::optional<std::string> read(const Json& value, Metric& target) {
        if (!value.is_object()) return json_read::invalid_type(value, "internally tagged enum Metric");
        const Json* kind = nullptr;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() != "kind") continue;
            if (kind) return "duplicate field `kind`";
            kind = &it.value();
        }
        if (!kind) return "missing field `kind`";
        int variant = 0;
        if (auto failure = EnumCodec<kKindWords>::read(*kind, variant)) return failure;
        if (variant == 0) {
            BaseMetric base;
            if (auto failure = jr::read_record(value, base_shape(), base)) return failure;
            target = std::move(base);
        } else {
            DerivedMetric derived;
            if (auto failure = jr::read_record(value, derived_shape(), derived)) return failure;
            target = std::move(derived);
        }
        return std::nullopt;
    }
    static Json write(const Metric& metric) {
        Json out = Json::object();
        const bool base = std::holds_alternative<BaseMetric>(metric);
        out["kind"] = base ? "base" : "derived";
        Json members = base ? jr::write_record(std::get<BaseMetric>(metric), base_shape())
                            : jr::write_record(std::get<DerivedMetric>(metric), derived_shape());
        for (auto it = members.begin(); it != members.end(); ++it)
            out[it.key()] = std::move(it.value());
        return out;
    }
};

const jr::Shape<Section>& section_shape() {
    static const jr::Shape<Section> shape{
        "Section",
        {
            jr::member("id", &Section::id),
            jr::member("title", &Section::title),
            jr::member<jr::ListCodec<MetricCodec>>("metrics", &Section::metrics),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<DashboardConfig>& config_shape() {
    using Sections = jr::ListCodec<jr::RecordCodec<Section, section_shape>>;
    static const jr::Shape<DashboardConfig> shape{
        "DashboardConfig",
        {jr::member<Sections>("sections", &DashboardConfig::sections, Absence::Defaulted)},
        jr::Forms::ObjectOnly};
    return shape;
}

}  // namespace

const std::string& metric_id(const Metric& metric) {
    return std::visit([](const auto& m) -> const std::string& { return m.id; }, metric);
}

std::string_view metric_format_word(MetricFormat format) {
    for (const auto& [item, text] : kFormatWords)
        if (item == format) return text;
    return "number";
}

std::optional<std::string> read_dashboard_config(const Json& value, DashboardConfig& out) {
    return jr::read_record(value, config_shape(), out);
}

Result<DashboardConfig> parse_dashboard_config(std::string_view text) {
    QV_TRY_ASSIGN(Json value, jr::parse_json_text(text));
    DashboardConfig config;
    if (auto failure = read_dashboard_config(value, config))
        return make_app_error_owned(codes::kValidation, std::move(*failure));
    return config;
}

Json dashboard_config_to_json(const DashboardConfig& config) {
    return jr::write_record(config, config_shape());
}

Result<std::string> dashboard_config_text(const DashboardConfig& config) {
    try {
        return jr::to_compact_text(dashboard_config_to_json(config));
    } catch (const std::exception& e) {
        return make_app_error_owned(codes::kDb, std::string(e.what()));
    }
}

}  // namespace quorvel
