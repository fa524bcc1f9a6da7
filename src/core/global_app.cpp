// Process-wide application handle.
#include "core/global_app.h"

#include <mutex>

namespace quorvel {

namespace {
std::mutex& handle_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<AppHandle>& stored_handle() {
    static std::optional<AppHandle> handle;
    return handle;
}
}  // namespace

void set_global_app_handle(AppHandle handle) {
    std::lock_guard lock(handle_mutex());
    stored_handle() = std::move(handle);
}

std::optional<AppHandle> global_app_handle() {
    std::lock_guard lock(handle_mutex());
    return stored_handle();
}

}  // namespace quorvel
