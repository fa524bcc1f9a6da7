// Spreadsheet hosts for the live-sheet tests: the fake host over a state folder, and a real headless
// office with its own profile, started without our pipe so that the bridge has to hand it one. Both
// are driven through `run_excel_bridge`, and both answer "seed" (open the workbooks a test describes)
// and "inspect" (a sheet's fills, cells and modified flag).
#pragma once

#include "excel_live/bridge_runner.h"
#include "support/temp_dir.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvel::testing {

class CalcHost {
  public:
    virtual ~CalcHost() = default;
    virtual BridgeSettings settings() const = 0;
    // World: {"running"?, "workbooks": [{"name", "modified"?, "sheets": [{"name", "rows", "dates"?}]}]}.
    virtual void seed(BridgeJson world) = 0;
    virtual BridgeJson inspect(const BridgeJson& query) = 0;

    Result<BridgeJson> run(const std::string& op, const BridgeJson& input) const {
        return run_excel_bridge(op, input, settings());
    }
};

// The fake: QUORVEL_FAKE_CALC_STATE points the process (and so every call) at this host's folder.
class FakeCalcHost : public CalcHost {
  public:
    FakeCalcHost();
    BridgeSettings settings() const override;
    void seed(BridgeJson world) override;
    BridgeJson inspect(const BridgeJson& query) override;

    const std::filesystem::path& state_dir() const { return dir_.path(); }
    // The "OP in-json" lines of every call since the last seed.
    std::vector<std::string> calls() const;
    // Played by the next call (a fault: {"op"?, "kind", ...}) or before the next call (user acts).
    void script_faults(const BridgeJson& faults);
    void script_acts(const BridgeJson& acts);

  private:
    TempDir dir_;
};

std::filesystem::path fake_calc_host_program();

// A headless soffice: its own profile and pipe name; the environment of this process names them
// (QUORVEL_CALC_PIPE, _PROFILE, _HEADLESS) so the real bridge finds it.
//
// A first start of an office on a busy machine can take minutes, so the host waits for its office with
// limits of its own (kReadyLimit) and has it ready before any timed call: started() means the office has
// our pipe and has opened a spreadsheet once. Every call of a test then gets the app's own one-minute
// limit. With HandOver::ByFirstCall the host leaves the pipe to the test's first call (see first_call).
class RealCalcHost : public CalcHost {
  public:
    enum class HandOver { ByHost, ByFirstCall };
    static constexpr std::chrono::minutes kReadyLimit{5};

    explicit RealCalcHost(HandOver hand_over = HandOver::ByHost);
    ~RealCalcHost() override;
    static bool installed();  // soffice and python3-uno are there

    bool started() const { return started_; }
    // With HandOver::ByFirstCall: the bridge call that hands the office our pipe, within kReadyLimit,
    // after which the office is made ready as the host would have.
    Result<BridgeJson> first_call(const std::string& op, const BridgeJson& input);
    BridgeSettings settings() const override;
    void seed(BridgeJson world) override;
    BridgeJson inspect(const BridgeJson& query) override;
    void kill_office();
    // The office tool's other operations ("pdf": a cell range exported as drawn).
    BridgeJson tool(const std::string& op, BridgeJson query);
    std::string pipe_path() const;
    std::string single_instance_path() const;

  private:
    TempDir dir_;
    std::string pipe_;
    std::string profile_url_;
    pid_t group_ = 0;
    bool started_ = false;

    bool make_ready();
};

}  // namespace quorvel::testing
