// A list argument read while its request body is still arriving: the body's bytes after the list's
// opening bracket are split into batches of whole elements, each parsed and checked as the whole body
// would be, so that a command can write a large list out without the body, or a parse of all of it,
// ever being held.
#pragma once

#include "core/app_error.h"
#include "core/json_arguments.h"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Finds, in the first bytes of a body, where the top-level member `key` opens its list, looking only at
// the bytes not yet seen on each call.
class ListStartScan {
  public:
    enum class State { Looking, Found, Absent };
    explicit ListStartScan(std::string key) : key_(std::move(key)) {}
    State scan(std::string_view text);
    // The position of the list's `[` once Found.
    std::size_t bracket() const { return bracket_; }

  private:
    std::string key_;
    std::size_t at_ = 0, key_start_ = 0, bracket_ = 0;
    int depth_ = 0;
    bool started_ = false, in_string_ = false, escaped_ = false, expect_key_ = false, in_key_ = false;
    int matched_ = 0;  // 1: the key was read, 2: then its colon
};

// What one look at the stream gives: the next elements, parsed (valid until the next look), or the end,
// or the body's failure (`verdict` says which).
struct RecordsStep {
    enum class Kind { Batch, End, Failed, More };  // More: only between the batcher and its reader
    RecordsStep(Kind what = Kind::End) : kind(what) {}
    Kind kind;
    simdjson::dom::array batch;                    // when the batch came from simdjson
    const nlohmann::ordered_json* tree = nullptr;  // instead, when it holds integers beyond 64 bits
};

// The splitting itself, for one reader. The body is everything up to and including the list's `[`
// (`front`), then the bytes given to append(). A batch ends at a `}` `,` `{` boundary found from the end
// of what has arrived, and simdjson's parse of the batch is what proves it a boundary between elements:
// a cut inside a string or inside an element leaves text that does not parse. A few cuts are tried from
// the end; where none parses, the bytes wait for twice as many, so no byte is parsed more than a few
// times; at worst the rest of the body is parsed at its end, with the members that follow the list.
class RecordBatcher {
  public:
    RecordBatcher(std::string front, std::string command, std::string key);

    void reserve(std::size_t bytes);
    void append(std::string_view bytes);
    // The next batch, or Kind::More when more bytes are needed; `ended` says the body is complete, and
    // then the rest is parsed. A repeated member is the failure only once the body is known to be JSON,
    // as a parse of the whole body would say.
    RecordsStep next(bool ended);
    // The body broke off: it is not JSON.
    RecordsStep cut_short();
    // Set once the answer is Kind::Failed: not_json, or the repeated member and its argument.
    const ParsedArguments& verdict() const { return verdict_; }
    // Bytes waiting to be split.
    std::size_t waiting() const { return window_.size() - front_; }

  private:
    std::optional<std::size_t> last_cut(std::size_t before) const;
    RecordsStep finish();

    std::string window_;  // the front, then the bytes not yet taken
    std::size_t front_;
    std::string command_, key_;
    std::size_t try_at_ = 0;
    simdjson::dom::parser parser_;
    RepeatCheck repeats_;
    ParsedArguments verdict_;
    ParsedArguments final_;
    bool done_ = false, failed_ = false;
};

// Bytes filled in place and kept for the next fill: what lies past size() is not initialised, so a
// receive writes straight into it.
class FillBuffer {
  public:
    FillBuffer() = default;
    FillBuffer(FillBuffer&& other) noexcept { swap(other); }
    FillBuffer& operator=(FillBuffer&& other) noexcept {
        FillBuffer taken(std::move(other));
        swap(taken);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool allocated() const { return capacity_ > 0; }
    std::string_view view() const { return {data_.get(), size_}; }
    // The room after what is held, made at least `bytes` long.
    std::span<char> room(std::size_t bytes);
    void grow(std::size_t filled) { size_ += filled; }
    void clear() { size_ = 0; }
    void swap(FillBuffer& other) noexcept;

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

// The batcher shared between the request's reader (the transport, which fills the body in as it
// arrives) and the command that takes the elements. The body travels in pieces of a batch's size: the
// transport receives into a piece, hands it over full and fills an emptied one, and the command copies
// each piece it takes after the bytes its last batch left, so that a batch stays the size the cache
// holds and no piece is allocated twice. The transport waits while a few pieces are already waiting,
// so the body is held only a little ahead of the command.
class StreamedRecords {
  public:
    StreamedRecords(std::string front, std::string command, std::string key, std::size_t declared_bytes);

    // The transport's side: room for more of the body, to be filled in place and then handed over with
    // commit(); the room is the transport's own until then.
    std::span<char> room();
    void commit(std::size_t filled);
    // Bytes that are already elsewhere, copied in.
    void push(std::string_view bytes);
    // The body ended; `complete` is false when the connection broke off before it did.
    void finish(bool complete);
    // After the command answered: checks whatever the command left unread, and gives the body's
    // failure, if it has one, which is then the answer.
    std::optional<ParsedArguments> settle();

    // The command's side: the next batch, waiting for the bytes it needs.
    RecordsStep next();
    // Every remaining element as one parse, once the body has ended (for writers that need them all).
    RecordsStep whole();
    // After Kind::Failed: the body's failure as the command's error.
    AppError failure_error() const;
    // The command is done with the stream (it answered); pushes no longer wait.
    void release();

  private:
    RecordsStep take(bool all);
    // Hands the filled piece to the command, or to the batcher once it collects them all; under the lock.
    void hand_over();

    std::string command_;
    FillBuffer filling_;  // the transport's alone
    FillBuffer taken_;    // the command's alone: the piece it took last

    std::mutex mutex_;
    std::condition_variable changed_;
    RecordBatcher batcher_;
    std::deque<FillBuffer> pending_;  // handed over, in order, not yet taken
    std::size_t pending_bytes_ = 0;
    std::vector<FillBuffer> spare_;  // taken and emptied, to be filled again
    std::size_t declared_ = 0;
    bool ended_ = false, complete_ = false, released_ = false, collect_all_ = false;
};

}  // namespace quorvel
