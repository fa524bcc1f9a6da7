// SmallDisk: mount(2) with tmpfs, detached on the way out.
#include "support/small_disk.h"

#include <sys/mount.h>

namespace quorvel::testing {

SmallDisk::SmallDisk(const std::string& size) {
    const std::string options = "size=" + size;
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Lazily, so a file a failed test left open cannot keep the mount.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace quorvel::testing
