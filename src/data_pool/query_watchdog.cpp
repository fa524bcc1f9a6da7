// The shared query timer: a map of deadlines and one thread that waits for the earliest.
#include "data_pool/query_watchdog.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

class WatchdogTimer {
  public:
    ~WatchdogTimer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    Result<std::uint64_t> arm(duckdb_connection conn, Clock::duration limit) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::exception& e) {
                return make_app_error_owned(codes::kDb,
                                            std::string("failed to start the query watchdog: ") + e.what());
            }
        }
        const std::uint64_t id = ++last_id_;
        armed_[id] = {Clock::now() + limit, conn};
        wake_.notify_all();
        return id;
    }

    // Removes the deadline; answers whether it had fired.
    bool disarm(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (armed_.erase(id) != 0) return false;
        return fired_.erase(id) != 0;
    }

  private:
    struct Armed {
        Clock::time_point deadline;
        duckdb_connection conn;
    };

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            auto earliest = Clock::time_point::max();
            for (const auto& [id, armed] : armed_)
                earliest = std::min(earliest, armed.deadline);
            if (earliest == Clock::time_point::max()) {
                wake_.wait(lock);
                continue;
            }
            wake_.wait_until(lock, earliest);
            const auto now = Clock::now();
            for (auto it = armed_.begin(); it != armed_.end();) {
                if (it->second.deadline > now) {
                    ++it;
                    continue;
                }
                // Under the lock: a query that disarms has either been interrupted already or never will be.
                duckdb_interrupt(it->second.conn);
                fired_.insert(it->first);
                it = armed_.erase(it);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Armed> armed_;
    std::set<std::uint64_t> fired_;
    std::uint64_t last_id_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

WatchdogTimer& timer() {
    static WatchdogTimer shared;
    return shared;
}

}  // namespace

Result<QueryWatch> QueryWatch::arm(duckdb_connection conn, std::chrono::steady_clock::duration limit) {
    QV_TRY_ASSIGN(std::uint64_t id, timer().arm(conn, limit));
    return QueryWatch(id);
}

bool QueryWatch::disarm() {
    if (id_ != 0) {
        fired_ = timer().disarm(id_);
        id_ = 0;
    }
    return fired_;
}

}  // namespace quorvel
