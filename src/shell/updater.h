// The self-update client: reads the manifest at the update endpoint and verifies a package's minisign
// signature before anything downloaded is used. Installing is not supported on Linux.
#pragma once

#include "core/app_error.h"
#include "shell/app_context.h"

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

struct UpdateInfo {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
};

// GETs a URL and returns the body of a 2xx answer.
using UpdateFetcher = std::function<Result<std::string>(const std::string& url)>;

// https for any host; plain http only to the loopback host.
Result<std::string> fetch_update_url(const std::string& url);

// The manifest's key for this system, "linux-x86_64" on 64-bit Intel.
std::string updater_platform_key();

// Whether `candidate` is a higher "major.minor.patch" than `current` (a leading "v" is allowed).
Result<bool> is_newer_version(const std::string& candidate, const std::string& current);

class Updater {
  public:
    Updater(UpdaterSettings settings, std::string current_version, UpdateFetcher fetch = fetch_update_url);

    // Nothing when no newer version is offered.
    Result<std::optional<UpdateInfo>> check() const;

    // Checks again, downloads and verifies the package; the bytes are returned only once verified.
    Result<std::string> download() const;

    // download(), then installing, which this system does not support.
    Status install() const;

  private:
    UpdaterSettings settings_;
    std::string current_version_;
    UpdateFetcher fetch_;
};

}  // namespace quorvel
