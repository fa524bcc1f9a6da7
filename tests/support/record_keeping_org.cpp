// The record-keeping loopback org.
#include "support/record_keeping_org.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace quorvel::testing {

namespace {

const std::string kComposite = "/services/data/v62.0/composite/sobjects/";

std::string key_prefix(const std::string& object_name) {
    if (object_name == "Account") return "001";
    if (object_name == "Contact") return "003";
    if (object_name == "Task") return "00T";
    return "a00";
}

std::string org_datetime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000+0000", &parts);
    return text;
}

// "2024-01-15T10:30:00Z" or the org's own "2024-01-15T10:30:00.000+0000", as Unix seconds.
std::int64_t seconds_of(const std::string& text) {
    std::tm parts{};
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
        return 0;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&parts));
}

// Half up, away from zero, on the decimal digits of the number as it was written.
double round_decimal(const nlohmann::json& value, std::uint64_t scale) {
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    const auto point = text.find('.');
    std::string digits = point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
    std::size_t whole = point == std::string::npos ? text.size() : point;
    const std::size_t keep = whole + scale;
    if (digits.size() > keep) {
        const bool up = digits[keep] >= '5';
        digits.resize(keep);
        if (up) {
            std::size_t k = digits.size();
            while (k > 0 && digits[k - 1] == '9')
                digits[--k] = '0';
            if (k == 0) {
                digits.insert(digits.begin(), '1');
                ++whole;
            } else {
                ++digits[k - 1];
            }
        }
    }
    std::string rounded = digits.substr(0, whole) + (digits.size() > whole ? "." + digits.substr(whole) : "");
    return (negative ? -1 : 1) * std::stod(rounded.empty() ? "0" : rounded);
}

std::vector<std::string> split(const std::string& text, const std::string& by) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(by, at);
        parts.push_back(text.substr(at, next - at));
        if (next == std::string::npos) return parts;
        at = next + by.size();
    }
}

std::string trim(std::string text) {
    while (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string unquote(std::string text) {
    text = trim(text);
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

std::string RecordKeepingOrg::id18(const std::string& id15) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    std::string suffix;
    for (int block = 0; block < 3; ++block) {
        int bits = 0;
        for (int k = 0; k < 5; ++k)
            if (std::isupper(static_cast<unsigned char>(id15[block * 5 + k]))) bits |= 1 << k;
        suffix += kAlphabet[bits];
    }
    return id15 + suffix;
}

RecordKeepingOrg::RecordKeepingOrg(FakeSalesforceOrg& org, std::string user_id)
    : org_(org), user_id_(std::move(user_id)) {
    org_.set_userinfo({{"user_id", user_id_}, {"preferred_username", "pushing@example.com"}});
    org_.on("POST", kComposite, [this](const RecordedRequest& r) { return write(r, false); });
    org_.on("PATCH", kComposite, [this](const RecordedRequest& r) { return write(r, true); });
    org_.set_query_handler([this](const RecordedRequest& r) { return query(r); });
}

void RecordKeepingOrg::define(const std::string& object_name, std::vector<KeptField> fields) {
    nlohmann::json described = nlohmann::json::array();
    auto field_json = [](const std::string& name, const std::string& type, std::uint64_t scale) {
        return nlohmann::json{{"name", name},       {"label", name},      {"type", type},
                              {"filterable", true}, {"sortable", true},   {"nillable", true},
                              {"updateable", true}, {"createable", true}, {"scale", scale}};
    };
    described.push_back(field_json("Id", "id", 0));
    described.push_back(field_json("CreatedById", "reference", 0));
    described.push_back(field_json("CreatedDate", "datetime", 0));
    for (const KeptField& f : fields)
        described.push_back(field_json(f.name, f.type, f.scale));
    org_.set_describe(
        object_name,
        {{"name", object_name}, {"label", object_name}, {"queryable", true}, {"fields", described}});
    std::lock_guard lock(mutex_);
    fields_[object_name] = std::move(fields);
}

nlohmann::json RecordKeepingOrg::stored_form(const std::string& object_name, const std::string& field,
                                             const nlohmann::json& value) const {
    auto object = fields_.find(object_name);
    if (object == fields_.end() || value.is_null()) return value;
    for (const KeptField& f : object->second) {
        if (f.name != field) continue;
        if ((f.type == "currency" || f.type == "double" || f.type == "percent") &&
            (value.is_number() || value.is_string()))
            return round_decimal(value, f.scale);
        if (f.type == "reference" && value.is_string() && value.get<std::string>().size() == 15)
            return id18(value.get<std::string>());
        if (f.type == "multipicklist" && value.is_string()) {
            std::vector<std::string> values = split(value.get<std::string>(), ";");
            std::sort(values.begin(), values.end());
            std::string joined;
            for (const std::string& v : values)
                joined += (joined.empty() ? "" : ";") + v;
            return joined;
        }
    }
    return value;
}

std::string RecordKeepingOrg::add(const std::string& object_name, nlohmann::json record,
                                  const std::string& created_by, std::optional<std::int64_t> created_at) {
    std::lock_guard lock(mutex_);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%012zu", ++created_);
    const std::string id = id18(key_prefix(object_name) + digits);
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [name, value] : record.items())
        if (name != "attributes") stored[name] = stored_form(object_name, name, value);
    stored["Id"] = id;
    stored["CreatedById"] = created_by;
    stored["CreatedDate"] = org_datetime(created_at.value_or(org_.org_now()));
    records_[object_name].push_back(std::move(stored));
    return id;
}

void RecordKeepingOrg::set_trigger(const std::string& object_name,
                                   std::function<void(nlohmann::json& record)> trigger) {
    std::lock_guard lock(mutex_);
    triggers_[object_name] = std::move(trigger);
}

void RecordKeepingOrg::change(const std::string& object_name, const std::string& id, const std::string& field,
                              nlohmann::json value) {
    std::lock_guard lock(mutex_);
    for (nlohmann::json& kept : records_[object_name])
        if (kept["Id"].get<std::string>().compare(0, 15, id, 0, 15) == 0) kept[field] = value;
}

void RecordKeepingOrg::commit_pending() {
    std::lock_guard lock(mutex_);
    for (auto& [object_name, record] : pending_)
        records_[object_name].push_back(std::move(record));
    pending_.clear();
}

void RecordKeepingOrg::lose_reply(const std::string& method, std::size_t nth, Loss loss) {
    std::lock_guard lock(mutex_);
    losses_[{method, nth}] = loss;
}

void RecordKeepingOrg::set_queries_fail(bool fail) {
    std::lock_guard lock(mutex_);
    queries_fail_ = fail;
}

std::vector<nlohmann::json> RecordKeepingOrg::records(const std::string& object_name) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(object_name);
    return it == records_.end() ? std::vector<nlohmann::json>{} : it->second;
}

std::size_t RecordKeepingOrg::count(const std::string& object_name, const std::string& field,
                                    const nlohmann::json& value) const {
    const auto all = records(object_name);
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const nlohmann::json& r) {
        return r.contains(field) && r[field] == value;
    }));
}

FakeReply RecordKeepingOrg::write(const RecordedRequest& request, bool update) {
    std::optional<Loss> loss;
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = ++requests_[request.method];
        auto it = losses_.find({request.method, n});
        if (it != losses_.end()) loss = it->second;
    }
    if (loss == Loss::WithoutSaving) return FakeReply{200, "", "application/json", {}, true};
    const nlohmann::json body = nlohmann::json::parse(request.body);
    nlohmann::json replies = nlohmann::json::array();
    for (nlohmann::json record : body.at("records")) {
        const std::string object_name = record.at("attributes").at("type");
        std::function<void(nlohmann::json&)> trigger;
        {
            std::lock_guard lock(mutex_);
            auto it = triggers_.find(object_name);
            if (it != triggers_.end()) trigger = it->second;
        }
        if (trigger) trigger(record);
        if (!update) {
            const std::string id = add(object_name, record, user_id_);
            if (loss == Loss::CommitLater) {
                // Stamped when the request came, seen only once the transaction commits.
                std::lock_guard lock(mutex_);
                pending_.emplace_back(object_name, std::move(records_[object_name].back()));
                records_[object_name].pop_back();
            }
            replies.push_back({{"id", id}, {"success", true}, {"errors", nlohmann::json::array()}});
            continue;
        }
        std::lock_guard lock(mutex_);
        const std::string id = record.at("Id");
        bool found = false;
        for (nlohmann::json& kept : records_[object_name]) {
            if (kept["Id"].get<std::string>().compare(0, 15, id, 0, 15) != 0) continue;
            for (const auto& [name, value] : record.items())
                if (name != "attributes" && name != "Id") kept[name] = stored_form(object_name, name, value);
            found = true;
        }
        if (found) {
            replies.push_back({{"id", id}, {"success", true}, {"errors", nlohmann::json::array()}});
        } else {
            replies.push_back({{"id", nullptr},
                               {"success", false},
                               {"errors", {{{"statusCode", "ENTITY_IS_DELETED"}, {"message", "gone"}}}}});
        }
    }
    if (loss == Loss::AfterSaving || loss == Loss::CommitLater)
        return FakeReply{200, "", "application/json", {}, true};
    if (loss == Loss::GatewayAfterSaving)
        return FakeReply{502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html", {}};
    return json_reply(200, replies);
}

FakeReply RecordKeepingOrg::query(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (queries_fail_) return FakeReply{503, "<html>maintenance</html>", "text/html", {}};
    std::vector<nlohmann::json>* rows = nullptr;
    std::vector<nlohmann::json> answer;
    std::size_t offset = 0;
    std::string cursor;
    if (request.path != kQueryPath) {
        // ".../query/<cursor>-<offset>"
        const std::string locator = request.path.substr(kQueryPath.size() + 1);
        const auto dash = locator.rfind('-');
        cursor = locator.substr(0, dash);
        offset = std::stoul(locator.substr(dash + 1));
        rows = &cursors_.at(cursor);
    } else {
        const std::string soql = request.params.at("q");
        const auto from = soql.find(" FROM ");
        const auto where = soql.find(" WHERE ");
        const auto order = soql.find(" ORDER BY ");
        const std::vector<std::string> fields = split(soql.substr(7, from - 7), ", ");
        const std::string object_name =
            trim(soql.substr(from + 6, (where != std::string::npos   ? where
                                        : order != std::string::npos ? order
                                                                     : soql.size()) -
                                           from - 6));
        std::vector<std::string> conditions;
        if (where != std::string::npos)
            conditions =
                split(soql.substr(where + 7, (order == std::string::npos ? soql.size() : order) - where - 7),
                      " AND ");
        for (const nlohmann::json& record : records_[object_name]) {
            bool keep = true;
            for (const std::string& condition : conditions) {
                if (condition.rfind("Id IN (", 0) == 0) {
                    bool any = false;
                    for (const std::string& id : split(condition.substr(7, condition.size() - 8), ","))
                        any = any || record["Id"].get<std::string>().compare(0, 15, unquote(id), 0, 15) == 0;
                    keep = keep && any;
                } else if (condition.rfind("CreatedById = ", 0) == 0) {
                    keep = keep && record["CreatedById"] == unquote(condition.substr(14));
                } else if (condition.rfind("CreatedDate >= ", 0) == 0) {
                    keep =
                        keep && seconds_of(record["CreatedDate"]) >= seconds_of(trim(condition.substr(15)));
                } else if (condition.rfind("CreatedDate <= ", 0) == 0) {
                    keep =
                        keep && seconds_of(record["CreatedDate"]) <= seconds_of(trim(condition.substr(15)));
                } else {
                    return json_reply(400, nlohmann::json::array({{{"message", "unexpected: " + condition},
                                                                   {"errorCode", "MALFORMED_QUERY"}}}));
                }
            }
            if (!keep) continue;
            nlohmann::json row = {{"attributes", {{"type", object_name}}}};
            for (const std::string& field : fields)
                row[field] = record.contains(field) ? record[field] : nlohmann::json();
            answer.push_back(std::move(row));
        }
        // Creation order is the order records were kept in, which is also CreatedDate, Id.
        cursor = "rk" + std::to_string(cursors_.size() + 1);
        rows = &(cursors_[cursor] = std::move(answer));
    }
    const std::size_t end = std::min(rows->size(), offset + page_size);
    nlohmann::json page = {{"totalSize", rows->size()}, {"done", end >= rows->size()}};
    page["records"] = nlohmann::json::array();
    for (std::size_t i = offset; i < end; ++i)
        page["records"].push_back((*rows)[i]);
    if (end < rows->size()) page["nextRecordsUrl"] = kQueryPath + "/" + cursor + "-" + std::to_string(end);
    return json_reply(200, page);
}

}  // namespace quorvel::testing
