// A disk that fills up at once: a tmpfs of a given size mounted on a temporary folder, so a test meets
// a full disk without filling the real one. Mounting needs the privilege to mount; without it the disk is
// not mounted and the test skips (see SKIP_WITHOUT_SMALL_DISK).
#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <string>

namespace quorvel::testing {

class SmallDisk {
  public:
    // `size` as tmpfs takes it: "64k", "1m".
    explicit SmallDisk(const std::string& size);
    ~SmallDisk();  // unmounts, dropping whatever was written
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace quorvel::testing

#define SKIP_WITHOUT_SMALL_DISK(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here"
