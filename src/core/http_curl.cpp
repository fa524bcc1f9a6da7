// What both kinds of libcurl transfer share of reading a reply.
#include "core/http_curl.h"

#include <exception>
#include <new>
#include <string_view>

namespace quorvel::http_internal {

namespace {

std::string trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin &&
           (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

size_t write_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string_view line(data, size * count);
    // A new status line starts the headers of the next reply (after a redirect or a 100 Continue).
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        headers->emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

AppError callback_failure() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return make_app_error(codes::kApi, "the reply was too large for the memory left to hold it");
    } catch (const std::exception& e) {
        return make_app_error_owned(codes::kApi, std::string("the reply could not be read: ") + e.what());
    } catch (...) {
        return make_app_error(codes::kApi, "the reply could not be read");
    }
}

}  // namespace quorvel::http_internal
