// A query's rows held compactly: one arena of strings per result and a typed cell per value, filled
// page by page straight from simdjson (nested records flattened as flatten.h describes), and written
// back as the reply's JSON text without building a tree. Numbers are written as nlohmann writes them, so
// a reply's text does not depend on which path made it.
#pragma once

#include "core/memory_release.h"

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

struct QueryCell {
    enum class Kind : std::uint8_t { Absent, Null, False, True, Signed, Unsigned, Double, Text, Raw };
    Kind kind = Kind::Absent;
    std::uint32_t length = 0;  // Text and Raw
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const char* text;  // Text: the unescaped text; Raw: compact JSON text
    };
    QueryCell() : i(0) {}
};

class QueryRows {
  public:
    // Flattens each record of one page into a row; a record that is not an object becomes an empty row.
    // `expected_rows` (the query's total size) sizes the cell table once, so that it is not copied as it
    // grows; a wrong figure only costs that copy.
    void add_page(simdjson::dom::array records, std::uint64_t expected_rows = 0);

    std::size_t size() const { return row_start_.size(); }
    // Every flat member name met so far, in the order they were met.
    const std::vector<std::string>& names() const { return names_; }
    // The cell of `column` (an index into names()) in `row`; Absent when the record lacked it.
    QueryCell cell(std::size_t row, std::size_t column) const;
    // The index of `name` among names(), adding it when new.
    std::size_t column(std::string_view name);
    // Bytes of text and raw JSON the cells hold.
    std::size_t text_bytes() const { return text_bytes_; }

  private:
    void flatten(simdjson::dom::object record, std::string& prefix);
    std::size_t leaf_column(std::string_view name);
    void set(std::size_t column, QueryCell cell);
    const char* keep(std::string_view text);
    // Room for `cells`; the first `expected` of them are about to be filled.
    void reserve_cells(std::size_t cells, std::size_t expected);
    // Whether the query is large enough for its fresh memory to be faulted in ahead of the fill.
    bool prefaults() const;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
    std::vector<std::unique_ptr<char[]>> arena_;
    std::size_t arena_left_ = 0;
    std::size_t text_bytes_ = 0;
    char* arena_next_ = nullptr;
    std::vector<QueryCell> cells_;
    std::vector<std::size_t> row_start_;
    std::vector<std::uint32_t> row_width_;
    std::vector<std::size_t> hint_;  // the columns of the last record's values, in the order met
    std::size_t hint_at_ = 0;
    // A large query's fresh memory is faulted in ahead of the fill, off the thread that parses its pages.
    // Declared after the buffers, so that these wait before the buffers go.
    // A chunk's prefault waits for the previous chunk's, which the fill has passed by then.
    std::size_t expected_rows_ = 0;
    BackgroundPrefault cells_prefault_;
    BackgroundPrefault arena_prefault_;
};

// Appends the number as nlohmann writes it.
void append_json_double(std::string& out, double value);

// How a cell's text is written: as the page's reply writes it (characters above U+00FF as \uXXXX) or as
// plain JSON in UTF-8.
enum class QueryTextForm { Page, Plain };
// A cell as a JSON value: null for an absent or null cell, a raw cell as it arrived.
void append_query_cell_json(std::string& out, const QueryCell& cell, QueryTextForm form);

// The execute_query reply: {"total_size", "fetched_count", "records", "columns"}. Each record holds its
// own flat members and a null for each of `columns` it lacks, in ascending byte order of their names;
// `columns` is the requested list when it names at least one column, else every name in byte order.
// It is the page's reply, so the characters above U+00FF in its texts are written as \uXXXX escapes
// (json_record::append_page_json_string).
// Written piece by piece, so that a large reply can go out while it is written instead of being held
// whole; the pieces together are the same text whatever their size.
class QueryReplyWriter {
  public:
    QueryReplyWriter(QueryRows rows, std::uint64_t total_size,
                     std::optional<std::vector<std::string>> requested);
    // Appends the next whole records until `out` has grown by at least `piece_bytes`, or the rest of the
    // text; false when the text is complete (after this call, or already before it).
    bool next(std::string& out, std::size_t piece_bytes);
    // An upper bound of the whole text's size, as a rule.
    std::size_t size_hint() const;

  private:
    QueryRows rows_;
    std::uint64_t total_size_;
    bool chosen_ = false;
    std::vector<std::string> requested_;
    std::vector<bool> listed_;
    std::vector<std::size_t> order_;
    std::vector<std::string> keys_;  // each member's name as written, quotes and colon included
    std::size_t row_ = 0;
    bool started_ = false;
    bool done_ = false;
};

// The whole text of `writer` at once.
std::string write_query_reply(QueryReplyWriter& writer);
// The whole reply at once (the rows are moved out of `rows`).
std::string write_query_reply(QueryRows& rows, std::uint64_t total_size,
                              const std::optional<std::vector<std::string>>& requested);

}  // namespace quorvel
