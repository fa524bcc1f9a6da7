// The suggestion's sections: opportunities, accounts and contacts, by table name.
#include "dashboard/suggestion.h"

#include "core/ascii_case.h"
#include "dashboard/evaluation.h"

#include <map>
#include <utility>

namespace quorvel {

namespace {

Section opportunity_section(const std::string& prefix, const std::string& pool_id, const SchemaTable& table) {
    const auto amount = find_first_column(table.columns, {"Amount", "amount", "TotalOpportunityQuantity"});
    const auto stage = find_first_column(table.columns, {"StageName", "stagename", "Stage"});
    auto base = [&](const char* suffix, const char* label, Measure measure, std::optional<std::string> column,
                    std::vector<Filter> filters, MetricFormat format) -> Metric {
        return new_base_metric(prefix + suffix, label, pool_id, table.name, measure, std::move(column),
                               std::move(filters), format);
    };
    Section section{prefix, "Opportunities", {}};
    section.metrics.push_back(base("-opp-open-count", "Open opportunities", Measure::Count, std::nullopt,
                                   open_stage_filters(stage), MetricFormat::Number));
    if (amount) {
        section.metrics.push_back(base("-opp-open-value", "Open pipeline value", Measure::Sum, amount,
                                       open_stage_filters(stage), MetricFormat::Currency));
        section.metrics.push_back(base("-opp-avg-value", "Average open deal", Measure::Avg, amount,
                                       open_stage_filters(stage), MetricFormat::Currency));
    }
    if (stage) {
        section.metrics.push_back(base("-opp-won", "Closed won", Measure::Count, std::nullopt,
                                       {Filter{*stage, FilterOp::Eq, "Closed Won"}}, MetricFormat::Number));
        section.metrics.push_back(base("-opp-closed", "Closed total", Measure::Count, std::nullopt,
                                       {Filter{*stage, FilterOp::Contains, "Closed"}}, MetricFormat::Number));
        section.metrics.push_back(DerivedMetric{prefix + "-opp-win-rate", "Win rate", prefix + "-opp-won",
                                                DerivedOp::Divide, prefix + "-opp-closed",
                                                MetricFormat::Percent});
    }
    return section;
}

Section accounts_section(const std::string& prefix, const std::string& pool_id, const SchemaTable& table) {
    return Section{prefix,
                   "Accounts",
                   {new_base_metric(prefix + "-acct-count", "Accounts", pool_id, table.name, Measure::Count,
                                    std::nullopt, {}, MetricFormat::Number)}};
}

Section contacts_section(const std::string& prefix, const std::string& pool_id, const SchemaTable& table) {
    Section section{prefix, "Contacts", {}};
    section.metrics.push_back(new_base_metric(prefix + "-contact-count", "Contacts", pool_id, table.name,
                                              Measure::Count, std::nullopt, {}, MetricFormat::Number));
    if (auto email = find_first_column(table.columns, {"Email", "email"}))
        section.metrics.push_back(new_base_metric(
            prefix + "-contact-email", "With an email address", pool_id, table.name, Measure::Count,
            std::nullopt, {Filter{*email, FilterOp::IsNotEmpty, ""}}, MetricFormat::Number));
    return section;
}

struct SuggestedSection {
    Section section;
    const std::string* pool_name;
    const std::string* table_name;
};

// Two sections of one title would show different figures under the same words (the same object in two
// pools, or two tables of one pool): those titles name the pool, and the table where the pool is shared.
void name_shared_titles(std::vector<SuggestedSection>& sections) {
    std::map<std::string, int> by_title;
    std::map<std::string, int> by_title_and_pool;
    for (const SuggestedSection& s : sections) {
        ++by_title[s.section.title];
        ++by_title_and_pool[s.section.title + '\n' + *s.pool_name];
    }
    for (SuggestedSection& s : sections) {
        if (by_title[s.section.title] < 2) continue;
        const bool pool_shared = by_title_and_pool[s.section.title + '\n' + *s.pool_name] > 1;
        s.section.title += " (" + *s.pool_name + (pool_shared ? ", " + *s.table_name : "") + ")";
    }
}

}  // namespace

std::optional<std::string> find_first_column(const std::vector<SchemaColumn>& columns,
                                             const std::vector<std::string>& candidates) {
    SchemaTable table{"", columns, std::nullopt, 0};
    for (const std::string& candidate : candidates)
        if (auto found = find_column_ignoring_case(table, candidate); found.ok()) return found->name;
    return std::nullopt;
}

std::vector<Filter> open_stage_filters(const std::optional<std::string>& stage_column) {
    if (!stage_column) return {};
    return {Filter{*stage_column, FilterOp::NotIn, "Closed Won,Closed Lost"}};
}

BaseMetric new_base_metric(std::string id, std::string label, std::string pool_id, std::string table,
                           Measure measure, std::optional<std::string> column, std::vector<Filter> filters,
                           MetricFormat format) {
    return BaseMetric{std::move(id), std::move(label),  std::move(pool_id), std::move(table),
                      measure,       std::move(column), std::move(filters), format};
}

DashboardConfig suggest_dashboard_from_fields(const std::vector<PoolFields>& pools) {
    std::vector<SuggestedSection> sections;
    for (const PoolFields& pool : pools) {
        for (const SchemaTable& table : pool.tables) {
            const std::string name = ascii_lowered(table.name);
            const std::string prefix = pool.pool_id + "-" + table.name;
            std::optional<Section> section;
            if (name.find("opportunit") != std::string::npos)
                section = opportunity_section(prefix, pool.pool_id, table);
            else if (name.find("account") != std::string::npos)
                section = accounts_section(prefix, pool.pool_id, table);
            else if (name.find("contact") != std::string::npos)
                section = contacts_section(prefix, pool.pool_id, table);
            if (section) sections.push_back({std::move(*section), &pool.pool_name, &table.name});
        }
    }
    name_shared_titles(sections);
    DashboardConfig config;
    for (SuggestedSection& s : sections)
        config.sections.push_back(std::move(s.section));
    return config;
}

}  // namespace quorvel
