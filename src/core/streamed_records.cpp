// Splitting a list argument's bytes into parsed batches as they arrive, and handing them from the
// request's reader to the command.
#include "core/streamed_records.h"

#include "core/memory_release.h"

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

namespace dom = simdjson::dom;

// A batch this size stays in the cache between its arrival, its parse and its writing.
constexpr std::size_t kBatchBytes = 256 * 1024;
// How far the body may run ahead of the command.
constexpr std::size_t kAheadBytes = 4 * kBatchBytes;
// How many cuts, from the end back, are tried before more bytes are awaited.
constexpr int kCutTries = 4;
// Bodies from this size up are held with huge pages when they are held whole.
constexpr std::size_t kLargeBody = std::size_t{4} << 20;

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

ListStartScan::State ListStartScan::scan(std::string_view text) {
    // A list found further in than this is left to the whole body's parse.
    constexpr std::size_t kLongestFront = 1 << 20;
    for (; at_ < text.size(); ++at_) {
        if (at_ >= kLongestFront) return State::Absent;
        const char c = text[at_];
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
                if (in_key_ && text.substr(key_start_ + 1, at_ - key_start_ - 1) == key_) matched_ = 1;
                in_key_ = false;
            }
            continue;
        }
        if (is_space(c)) continue;
        if (!started_) {
            if (c != '{') return State::Absent;
            started_ = true;
        }
        if (matched_ == 1) {
            if (c != ':') return State::Absent;
            matched_ = 2;
            continue;
        }
        if (matched_ == 2) {
            if (c != '[') return State::Absent;
            bracket_ = at_;
            return State::Found;
        }
        switch (c) {
            case '"':
                in_string_ = true;
                in_key_ = depth_ == 1 && expect_key_;
                key_start_ = at_;
                expect_key_ = false;
                break;
            case '{':
            case '[':
                expect_key_ = ++depth_ == 1;
                break;
            case '}':
            case ']':
                if (--depth_ <= 0) return State::Absent;
                break;
            case ',':
                expect_key_ = depth_ == 1;
                break;
            default:
                break;
        }
    }
    return State::Looking;
}

RecordBatcher::RecordBatcher(std::string front, std::string command, std::string key)
    : window_(std::move(front)), front_(window_.size()), command_(std::move(command)), key_(std::move(key)) {
    window_.reserve(front_ + 2 * kBatchBytes + simdjson::SIMDJSON_PADDING);
}

void RecordBatcher::reserve(std::size_t bytes) {
    const std::size_t wanted = window_.size() + bytes + simdjson::SIMDJSON_PADDING;
    if (wanted <= window_.capacity()) return;
    window_.reserve(wanted);
    if (wanted >= kLargeBody) advise_huge_pages(window_.data(), window_.capacity());
}

void RecordBatcher::append(std::string_view bytes) {
    // Room for simdjson's padding is kept after the bytes, so every parse reads them where they are.
    if (window_.capacity() < window_.size() + bytes.size() + simdjson::SIMDJSON_PADDING)
        reserve(std::max(window_.capacity(), bytes.size()));
    window_.append(bytes);
}

// The last comma between a `}` and a `{`, after the front and before position `before`.
std::optional<std::size_t> RecordBatcher::last_cut(std::size_t before) const {
    const char* begin = window_.data() + front_;
    const char* end = window_.data() + window_.size();
    for (const char* upto = window_.data() + before; upto > begin;) {
        const auto* comma =
            static_cast<const char*>(::memrchr(begin, ',', static_cast<std::size_t>(upto - begin)));
        if (!comma) return std::nullopt;
        const char* after = comma + 1;
        while (after < end && is_space(*after))
            ++after;
        const char* before = comma;
        while (before > begin && is_space(before[-1]))
            --before;
        if (after < end && *after == '{' && before > begin && before[-1] == '}')
            return static_cast<std::size_t>(comma - window_.data());
        upto = comma;
    }
    return std::nullopt;
}

RecordsStep RecordBatcher::next(bool ended) {
    if (done_) return {failed_ ? RecordsStep::Kind::Failed : RecordsStep::Kind::End};
    if (ended) return finish();
    if (waiting() < kBatchBytes || window_.size() < try_at_) return {RecordsStep::Kind::More};
    // The batch is parsed as a list of its own: the front's `[`, the elements, and a `]` over the comma.
    char* text = window_.data();
    const std::size_t start = front_ - 1;
    dom::element root;
    std::optional<std::size_t> cut;
    bool parsed = false;
    for (int tries = 0; tries < kCutTries && !parsed; ++tries) {
        cut = last_cut(cut ? *cut : window_.size());
        if (!cut) break;
        text[*cut] = ']';
        parsed = parser_.parse(text + start, *cut + 1 - start, false).get(root) == simdjson::SUCCESS;
        text[*cut] = ',';
    }
    if (!parsed) {
        try_at_ = window_.size() * 2;
        return {RecordsStep::Kind::More};
    }
    // The parse holds its own copy of every string, so the taken bytes can go at once.
    window_.erase(front_, *cut + 1 - front_);
    try_at_ = 0;
    RecordsStep step{RecordsStep::Kind::Batch};
    step.batch = root.get_array().value_unsafe();
    if (verdict_.repeated.empty()) {
        for (dom::element element : step.batch) {
            if (repeats_.find(element, verdict_.repeated)) {
                verdict_.argument = key_;
                break;
            }
        }
    }
    // After a repeat the rest is still parsed, for a body that is not JSON says so instead.
    if (!verdict_.repeated.empty()) return {RecordsStep::Kind::More};
    return step;
}

RecordsStep RecordBatcher::finish() {
    done_ = failed_ = true;
    final_ = parse_command_document(std::move(window_));
    window_ = std::string();
    if (final_.not_json) {
        verdict_ = ParsedArguments{};
        verdict_.not_json = true;
        return {RecordsStep::Kind::Failed};
    }
    if (verdict_.repeated.empty() && !final_.repeated.empty()) {
        verdict_.repeated = final_.repeated;
        verdict_.argument = final_.argument;
    }
    if (!verdict_.repeated.empty()) return {RecordsStep::Kind::Failed};
    failed_ = false;
    RecordsStep step{RecordsStep::Kind::Batch};
    if (final_.document) {
        step.batch = final_.document->member(key_)->get_array().value_unsafe();
    } else {
        step.tree = &final_.value->at(key_);
    }
    return step;
}

RecordsStep RecordBatcher::cut_short() {
    done_ = failed_ = true;
    window_ = std::string();
    verdict_ = ParsedArguments{};
    verdict_.not_json = true;
    return {RecordsStep::Kind::Failed};
}

std::span<char> FillBuffer::room(std::size_t bytes) {
    if (capacity_ - size_ < bytes) {
        const std::size_t capacity = std::max(capacity_ * 2, size_ + bytes);
        // Not value-initialised: the bytes are written before they are read.
        std::unique_ptr<char[]> data(new char[capacity]);
        if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    return {data_.get() + size_, capacity_ - size_};
}

void FillBuffer::swap(FillBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

StreamedRecords::StreamedRecords(std::string front, std::string command, std::string key,
                                 std::size_t declared_bytes)
    : command_(command), batcher_(std::move(front), std::move(command), std::move(key)) {
    // Only a whole() reader grows the batcher this far; the others take the reserve only when asked.
    declared_ = declared_bytes;
}

std::span<char> StreamedRecords::room() {
    // A piece is handed over as soon as it is full, so the one being filled always has room.
    return filling_.room(kBatchBytes - filling_.size());
}

void StreamedRecords::commit(std::size_t filled) {
    filling_.grow(filled);
    if (filling_.size() < kBatchBytes) return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_ || collect_all_ || pending_bytes_ < kAheadBytes; });
        hand_over();
    }
    changed_.notify_all();
}

void StreamedRecords::push(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::span<char> into = room();
        const std::size_t length = std::min(bytes.size(), into.size());
        std::memcpy(into.data(), bytes.data(), length);
        commit(length);
        bytes.remove_prefix(length);
    }
}

void StreamedRecords::hand_over() {
    if (filling_.empty()) return;
    if (collect_all_) {
        batcher_.append(filling_.view());
        filling_.clear();
        return;
    }
    pending_bytes_ += filling_.size();
    pending_.push_back(std::move(filling_));
    if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
}

void StreamedRecords::finish(bool complete) {
    {
        std::lock_guard lock(mutex_);
        hand_over();
        ended_ = true;
        complete_ = complete;
    }
    changed_.notify_all();
}

RecordsStep StreamedRecords::take(bool all) {
    for (;;) {
        bool ended = false;
        {
            std::unique_lock lock(mutex_);
            if (all && !collect_all_) {
                // From here the transport appends to the batcher itself, after what is waiting.
                collect_all_ = true;
                batcher_.reserve(declared_);
                for (const FillBuffer& piece : pending_)
                    batcher_.append(piece.view());
                pending_.clear();
                pending_bytes_ = 0;
                spare_.clear();
                changed_.notify_all();
            }
            changed_.wait(lock, [&] { return ended_ || (!all && !pending_.empty()); });
            if (ended_ && !complete_) return batcher_.cut_short();
            if (taken_.allocated() && !collect_all_) spare_.push_back(std::move(taken_));
            if (!pending_.empty()) {
                taken_ = std::move(pending_.front());
                pending_.pop_front();
                pending_bytes_ -= taken_.size();
            }
            ended = ended_ && pending_.empty();
        }
        changed_.notify_all();
        batcher_.append(taken_.view());
        taken_.clear();
        RecordsStep step = batcher_.next(ended);
        if (step.kind != RecordsStep::Kind::More) return step;
    }
}

RecordsStep StreamedRecords::next() {
    return take(false);
}

RecordsStep StreamedRecords::whole() {
    return take(true);
}

AppError StreamedRecords::failure_error() const {
    const ParsedArguments& verdict = batcher_.verdict();
    if (verdict.not_json) return AppError{codes::kValidation, "The request body is not valid JSON"};
    return AppError{codes::kValidation, repeated_member_text(verdict, command_)};
}

void StreamedRecords::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::optional<ParsedArguments> StreamedRecords::settle() {
    std::lock_guard lock(mutex_);
    for (const FillBuffer& piece : pending_)
        batcher_.append(piece.view());
    pending_.clear();
    spare_.clear();
    RecordsStep step = complete_ ? batcher_.next(true) : batcher_.cut_short();
    if (step.kind != RecordsStep::Kind::Failed) return std::nullopt;
    return batcher_.verdict();
}

}  // namespace quorvel
