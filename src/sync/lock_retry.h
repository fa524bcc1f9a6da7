// Rows Salesforce refused with UNABLE_TO_LOCK_ROW: another transaction held the record (or its parent) for a
// moment, and Salesforce advises sending the write again. Each such row is sent again alone, up to
// kLockRetries times after a short pause, and the last answer is the row's.
#pragma once

#include "sync/activity_records.h"

#include <chrono>
#include <functional>

namespace quorvel {

inline constexpr const char* kUnableToLockRow = "UNABLE_TO_LOCK_ROW";
inline constexpr int kLockRetries = 2;
inline constexpr std::chrono::milliseconds kLockRetryPause{1000};

// `write`, with every row of its answer that was refused for a locked row sent again alone (after
// `pause`), up to kLockRetries times. A retry whose answer is lost leaves the row not confirmed
// (kNotConfirmedCode, it may have been written); a retry refused whole leaves the row refused with that
// refusal's words. Rows without a result of their own are left as the first answer has them.
CompositeWriter with_lock_retries(CompositeWriter write,
                                  std::function<void(std::chrono::milliseconds)> pause);

// Whether Salesforce refused the record because a row was locked.
bool refused_for_locked_row(const CompositeRecordResult& result);

}  // namespace quorvel
