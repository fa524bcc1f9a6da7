// The user-facing texts of live sheets that name the spreadsheet host, all built from one host name so a
// second host can be added by changing that name alone. Identifiers ("excel:", command names) stay.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorvel::host_texts {

inline constexpr std::string_view kHostName = "LibreOffice Calc";

inline std::string with_host(std::string_view before, std::string_view after = {}) {
    std::string out(before);
    out += kHostName;
    out += after;
    return out;
}

// "LibreOffice Calc: {}" for a failure of the system or of the JSON parser.
inline std::string host_error(std::string_view detail) {
    return with_host("", ": ") + std::string(detail);
}
// "LibreOffice Calc task failed: {}" when the blocking task itself dies.
inline std::string task_name() {
    return std::string(kHostName);
}
inline constexpr std::string_view kTimedOutPhrase = " did not respond within ";
// "within a minute" up to the usual limit; a limit grown for a large workbook is named in whole minutes.
inline std::string timed_out(std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    const auto minutes = (limit.count() + 59'999) / 60'000;
    const std::string span = minutes <= 1 ? std::string("a minute") : std::to_string(minutes) + " minutes";
    return with_host("", std::string(kTimedOutPhrase) + span + ". Close any dialog open in ") +
           with_host("", ", finish editing the cell you are in, then try again.");
}
inline bool is_timed_out(std::string_view message) {
    return message.rfind(with_host("", kTimedOutPhrase), 0) == 0;
}
inline std::string unexpected(std::string_view detail) {
    return with_host("",
                     " did not respond as expected. Is it open with a workbook, and not in the middle of ") +
           "editing a cell? (" + std::string(detail) + ")";
}
inline std::string not_running() {
    return with_host("", " is not running");
}
// What the bridge prints when Python lacks the UNO module, and what the user is told instead.
inline constexpr std::string_view kMissingUnoPhrase = "No module named 'uno'";
inline std::string missing_uno() {
    return with_host("Quorvel reaches ",
                     " through the python3-uno package, which is not installed. Install it with your package "
                     "manager, then try again.");
}
// Said before a pull writes anything when the bridge reports no Calc (or no python3-uno) on this machine.
inline std::string not_installed() {
    return with_host("", " is not installed on this computer, so live sheets cannot open. Install ") +
           with_host("", " and python3-uno with your package manager, then try again.");
}
// The `format` of a live sheet read back as a file.
inline std::string live_format() {
    return with_host("live ");
}

}  // namespace quorvel::host_texts
