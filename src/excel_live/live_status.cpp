// excel_live_status and excel_live_show.
#include "excel_live/live_status.h"

#include "excel_live/quillet_dir.h"

#include <algorithm>
#include <system_error>

namespace quorvel {

LiveStatus live_status_from_status(const BridgeJson& out) {
    LiveStatus status;
    if (!out.is_object()) return status;
    if (out.contains("running") && out["running"].is_boolean()) status.running = out["running"].get<bool>();
    if (!out.contains("workbooks") || !out["workbooks"].is_array()) return status;
    for (const auto& item : out["workbooks"]) {
        std::string name;
        std::vector<std::string> sheets;
        nlohmann::json links;
        if (item.is_object()) {
            if (item.contains("name") && item["name"].is_string()) name = item["name"].get<std::string>();
            if (item.contains("sheets") && item["sheets"].is_array())
                for (const auto& s : item["sheets"])
                    if (s.is_string()) sheets.push_back(s.get<std::string>());
            if (item.contains("links")) links = item["links"];
        }
        for (LiveLink& link : read_link_rows(to_grid(links))) {
            LinkedSheet entry;
            entry.workbook = name;
            entry.present = std::find(sheets.begin(), sheets.end(), link.sheet) != sheets.end();
            entry.link = std::move(link);
            status.linked.push_back(std::move(entry));
        }
        status.workbooks.push_back(std::move(name));
    }
    return status;
}

std::vector<std::string> saved_live_workbooks(const Result<std::filesystem::path>& quillet_folder) {
    std::vector<std::string> saved;
    if (!quillet_folder.ok()) return saved;
    std::error_code ec;
    std::filesystem::create_directories(quillet_folder.value(), ec);
    if (ec) return saved;
    std::filesystem::directory_iterator it(quillet_folder.value(), ec);
    if (ec) return saved;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (is_live_workbook_name(name)) saved.push_back(name);
    }
    return saved;
}

CalcHostFacts calc_host_facts_from(const BridgeJson& out) {
    CalcHostFacts facts;
    if (!out.is_object()) return facts;
    if (out.contains("installed") && out["installed"].is_boolean())
        facts.installed = out["installed"].get<bool>();
    if (out.contains("visible") && out["visible"].is_boolean()) facts.visible = out["visible"].get<bool>();
    facts.visible = facts.visible && facts.installed;
    return facts;
}

CalcHostFacts calc_host_facts(const BridgeCall& call) {
    auto out = run_bridge_task(call, "host", BridgeJson::object());
    return out.ok() ? calc_host_facts_from(*out) : CalcHostFacts{};
}

Result<LiveStatus> excel_live_status(const BridgeCall& call,
                                     const Result<std::filesystem::path>& quillet_folder) {
    QV_TRY_ASSIGN(BridgeJson out, run_bridge_task(call, "status", BridgeJson::object()));
    LiveStatus status = live_status_from_status(out);
    status.saved = saved_live_workbooks(quillet_folder);
    if (out.is_object() && out.contains("host")) status.host = calc_host_facts_from(out["host"]);
    return status;
}

Status excel_live_show(const BridgeCall& call, const std::string& workbook, const std::string& sheet) {
    QV_TRY_STATUS(run_bridge_task(call, "show", BridgeJson{{"workbook", workbook}, {"sheet", sheet}}));
    return ok_status();
}

nlohmann::ordered_json live_status_to_json(const LiveStatus& status) {
    nlohmann::ordered_json out;
    out["running"] = status.running;
    out["workbooks"] = status.workbooks;
    out["linked"] = nlohmann::ordered_json::array();
    for (const LinkedSheet& entry : status.linked) {
        const LiveLink& link = entry.link;
        out["linked"].push_back(nlohmann::ordered_json{{"workbook", entry.workbook},
                                                       {"sheet", link.sheet},
                                                       {"connection_id", link.connection_id},
                                                       {"connection_name", link.connection_name},
                                                       {"object_name", link.object_name},
                                                       {"soql", link.soql},
                                                       {"pulled_at", link.pulled_at},
                                                       {"record_count", link.record_count},
                                                       {"snapshot_id", link.snapshot_id},
                                                       {"present", entry.present}});
    }
    out["saved"] = status.saved;
    out["host"] =
        nlohmann::ordered_json{{"installed", status.host.installed}, {"visible", status.host.visible}};
    return out;
}

}  // namespace quorvel
