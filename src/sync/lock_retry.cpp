// Sending locked rows again, one at a time.
#include "sync/lock_retry.h"

#include "sync/unconfirmed_writes.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

// What a retry that got no result of its own says of its row.
CompositeRecordResult unanswered_retry(const CompositeWriteOutcome& outcome) {
    CompositeRecordResult result;
    result.success = false;
    const AppError& error = *outcome.error;
    if (outcome.unconfirmed > 0)
        result.errors.push_back({kNotConfirmedCode, not_confirmed_text(error.message, true), {}});
    else
        result.errors.push_back({error.code, error.message, {}});
    return result;
}

}  // namespace

bool refused_for_locked_row(const CompositeRecordResult& result) {
    return !result.success && std::any_of(result.errors.begin(), result.errors.end(), [](const auto& error) {
        return error.status_code == kUnableToLockRow;
    });
}

CompositeWriter with_lock_retries(CompositeWriter write,
                                  std::function<void(std::chrono::milliseconds)> pause) {
    return [write = std::move(write), pause = std::move(pause)](
               const std::string& object_name, std::vector<RecordJson> records, bool update) {
        const std::vector<RecordJson> sent = records;
        CompositeWriteOutcome outcome = write(object_name, std::move(records), update);
        const std::size_t answered = std::min(outcome.results.size(), sent.size());
        for (std::size_t i = 0; i < answered; ++i) {
            for (int attempt = 0; attempt < kLockRetries && refused_for_locked_row(outcome.results[i]);
                 ++attempt) {
                pause(kLockRetryPause);
                CompositeWriteOutcome again = write(object_name, {sent[i]}, update);
                outcome.results[i] =
                    again.results.empty() ? unanswered_retry(again) : std::move(again.results[0]);
            }
        }
        return outcome;
    };
}

}  // namespace quorvel
