// The records of a pull as the query brought them, held compactly (query/query_rows.h): the sheet's
// columns chosen from them, the columns holding text, the Id check, and the base snapshot's JSON text
// written straight from the rows, so that no record is ever held as a tree.
#pragma once

#include "query/query_rows.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The position of `name` among the rows' names; none when no record has it.
std::optional<std::size_t> pulled_column(const QueryRows& rows, const std::string& name);

// The select list when every field of it is a member of the first record, else every name in byte
// order; as indexes into rows.names().
std::vector<std::size_t> pulled_columns(const QueryRows& rows,
                                        const std::optional<std::vector<std::string>>& select_list);

// The positions (into `columns`) of the columns in which at least one record holds a text.
std::vector<std::size_t> pulled_text_columns(const QueryRows& rows, const std::vector<std::size_t>& columns);

// Whether every record carries a non-empty text "Id".
bool every_record_has_id(const QueryRows& rows);

// The snapshot's `records` text: {"Id":{members in byte order of their names},...}; when two records
// share an Id the later one is kept. Needs every_record_has_id.
std::string pulled_records_json(const QueryRows& rows);

// The same text written piece by piece, so that a large base is never held whole.
class PulledRecordsWriter {
  public:
    explicit PulledRecordsWriter(const QueryRows& rows);
    // Appends the next records until `out` has grown by at least `piece_bytes`, or the rest of the text;
    // false once the text is complete.
    bool next(std::string& out, std::size_t piece_bytes);

  private:
    const QueryRows& rows_;
    std::optional<std::size_t> id_;
    std::vector<std::size_t> last_of_row_;  // per row: whether it is the last of its Id (1) or not (0)
    std::vector<std::size_t> order_;
    std::vector<std::string> keys_;
    std::size_t row_ = 0;
    bool started_ = false, first_ = true, done_ = false;
};

// The length of pulled_records_json's text, found without holding it.
std::size_t pulled_records_json_size(const QueryRows& rows);

}  // namespace quorvel
