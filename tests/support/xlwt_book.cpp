// Writing .xls files through a short Python script.
#include "support/xlwt_book.h"

#include <cstdlib>
#include <fstream>

namespace quorvel::testing {

bool write_xlwt_book(const std::filesystem::path& path, const std::string& script_body) {
    std::filesystem::path script = path;
    script += ".py";
    std::ofstream(script) << "import sys, datetime, xlwt\nwb = xlwt.Workbook()\n"
                          << script_body << "\nwb.save(sys.argv[1])\n";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + path.string() + "'";
    const bool ok = std::system(command.c_str()) == 0;
    std::filesystem::remove(script);
    return ok;
}

}  // namespace quorvel::testing
