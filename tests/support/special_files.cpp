// Special files for the readers' refusals.
#include "support/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace quorvel::testing {

// Fills `dir` with four paths that are not ordinary documents, each paired with a label and the
// text a reader's refusal should contain, and separately measures this process's memory. `dir`
// must exist and stays the caller's to remove. A second call with the same folder and extension
// throws, because mkfifo fails on an existing path.
std::vector<SpecialFile> make_special_files(const std::filesystem::path& dir, const std::string& extension) {
    std::vector<SpecialFile> out;
    const auto name = [&](const std::string& kind) { return dir / (kind + "." + extension); };

    const auto fifo = name("fifo");
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    out.push_back({"FIFO", fifo, "is not a regular file (it is a FIFO)"});

    const auto zero = name("zero");
    std::filesystem::create_symlink("/dev/zero", zero);
    out.push_back({"link to /dev/zero", zero, "is not a regular file (it is a device)"});

    const auto folder = name("folder");
    std::filesystem::create_directory(folder);
    out.push_back({"folder", folder, "is not a regular file (it is a folder)"});

    const auto sparse = name("sparse");
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate sets the length without writing any data. The product starts as a 64-bit value
    // because 10737418240 does not fit an int.
    if (fd < 0 || ::ftruncate(fd, std::int64_t{10} * 1024 * 1024 * 1024) != 0)
        throw std::runtime_error("cannot make a sparse file");
    ::close(fd);
    out.push_back({"sparse 10 GiB file", sparse, "is larger than the"});
    return out;
}

// The kernel reports kB, so "VmRSS: 2048 kB" gives 2097152 bytes. Gives 0 when no such line is
// found.
std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

}  // namespace quorvel::testing
