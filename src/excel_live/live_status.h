// Which live sheets the running office has open, and which live workbooks lie saved in the Quillet
// folder (one bridge "status" and one folder listing); and bringing one live sheet to the front.
#pragma once

#include "core/app_error.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_links.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

struct LinkedSheet {
    std::string workbook;
    LiveLink link;
    bool present = false;  // the workbook still has a sheet of exactly that name
};

// What the screens tell the user before a live sheet is opened: whether Calc (with python3-uno) is there at
// all, and whether it can show its window (a display, and the build with a user interface).
struct CalcHostFacts {
    bool installed = true;
    bool visible = true;
};

struct LiveStatus {
    bool running = false;
    std::vector<std::string> workbooks;
    std::vector<LinkedSheet> linked;
    std::vector<std::string> saved;  // file names in the folder listing's order
    CalcHostFacts host;
};

// The bridge's "host" answer. Never fails: a bridge that cannot say (an older or stand-in host) counts as
// installed and visible, so nothing is refused on a guess. Awaits the call on the blocking pool.
CalcHostFacts calc_host_facts(const BridgeCall& call);
CalcHostFacts calc_host_facts_from(const BridgeJson& out);

// An office that is not running is no failure: running false, and the saved list still filled. A Quillet
// folder that cannot be used gives an empty saved list. One bridge call: the host facts are the "host"
// member of the "status" answer (installed and visible when it has none).
Result<LiveStatus> excel_live_status(const BridgeCall& call,
                                     const Result<std::filesystem::path>& quillet_folder);
LiveStatus live_status_from_status(const BridgeJson& out);
std::vector<std::string> saved_live_workbooks(const Result<std::filesystem::path>& quillet_folder);

Status excel_live_show(const BridgeCall& call, const std::string& workbook, const std::string& sheet);

// {"running", "workbooks", "linked": [{"workbook", "sheet", "connection_id", "connection_name",
// "object_name", "soql", "pulled_at", "record_count", "snapshot_id", "present"}], "saved",
// "host": {"installed", "visible"}}.
nlohmann::ordered_json live_status_to_json(const LiveStatus& status);

}  // namespace quorvel
