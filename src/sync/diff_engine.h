// The review between an edited sheet and the org: which rows are new records, which records were
// modified and how, which rows name a record Salesforce does not have, and which edits break a rule of
// the object. With a base snapshot (the values as they were when a live sheet was last in step with
// Salesforce) it also tells incoming Salesforce changes, changes both sides agree on, and conflicts.
//
// The engine only reads: one describe call, then one query per 500 record ids, a few at a time, each row
// compared as soon as the answer holding its record is back.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "import/imported_file.h"
#include "salesforce/client.h"
#include "sync/base_snapshot.h"
#include "sync/diff_rows.h"
#include "sync/sync_records.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// How many record ids go into one query.
inline constexpr std::size_t kDiffIdBatchSize = 500;
// How many of those queries travel at once.
inline constexpr std::size_t kDiffBatchesInFlight = 4;
// Salesforce refuses request addresses over 16,384 bytes, and a query travels in the address: a batch
// is cut short when its query, percent-encoded, would pass this many bytes (room is left for the path).
inline constexpr std::size_t kDiffQueryMaxEncodedBytes = 16'000;

// The queries that fetch the records of `ids` ("SELECT {select} FROM {object} WHERE Id IN (...)"), in id
// order: at most kDiffIdBatchSize ids each, fewer when a long select list would make the query too long
// to send; never fewer than one id.
std::vector<std::string> id_batch_queries(const std::string& select, const std::string& object_name,
                                          const std::vector<std::string>& ids);

// Compares the rows of `file` (its columns and rows only) with the records of `object_name` in the org
// of `connection_id`. A blank row (see is_blank_row) is no record: it is left out of the rows and the
// counts, and the rows after it keep their own numbers. A new row with nothing that can be set on a new
// record is an error row; so is each of the rows that name one record, and a row holding a value its
// field's type cannot read as Salesforce would (a date the file's locale does not read among them), so
// that nothing the org would refuse is ever sent. Ids of another object and columns that are no field of
// the object are told in the result's notices. `base` may be null (a two-way comparison of a file). Fails
// with the describe or query error unchanged, or "VALIDATION_ERROR" for an object name that is not an API
// name; everything about a row (an unreadable cell, a record Salesforce does not have) is reported on that
// row instead.
Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           const ImportedFile& file, const BaseSnapshot* base = nullptr);
// The same, letting go of each row of the file once it is compared, while later answers are still on
// their way.
Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           ImportedFile&& file, const BaseSnapshot* base = nullptr);
// The same over rows read with read_diff_rows, each released once it is compared.
Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           DiffRows& file, const BaseSnapshot* base = nullptr);
// The same comparison as write_diff_result's text of its result, each row written as soon as it is
// compared instead of held.
Result<std::string> write_diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                                  const std::string& connection_id,
                                                  const std::string& object_name, DiffRows& file,
                                                  const BaseSnapshot* base = nullptr);
Result<DiffResult> diff_against_salesforce(const DbHandle& db, const std::string& connection_id,
                                           const std::string& object_name, const ImportedFile& file,
                                           const BaseSnapshot* base = nullptr);
// The same comparison, each row handed to `each` in file order as soon as it is compared instead of being
// kept: the result holds every member but the rows.
Result<DiffResult> diff_against_salesforce_each(const SalesforceEnv& env, const DbHandle& db,
                                                const std::string& connection_id,
                                                const std::string& object_name, DiffRows& file,
                                                const BaseSnapshot* base,
                                                const std::function<void(const DiffRow&)>& each);

// True when every member of the row is null or the empty text (a row of empty cells).
bool is_blank_row(const nlohmann::json& row);

// A readable name of a row: the first of "Name", "Subject", "CaseNumber" and "Title" that holds a text
// with something other than white space, unchanged; none when there is no such member.
std::optional<std::string> row_label(const nlohmann::json& row);

}  // namespace quorvel
