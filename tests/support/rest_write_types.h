// How the REST API reads the records of a write against its object's describe: which values refuse the
// whole request as it is parsed, and which refuse one record as it is saved.
#pragma once

#include "support/fake_salesforce.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace quorvel::testing {

// The 400 reply of a request whose records hold a value that its field's type cannot take (JSON_PARSER_
// ERROR, "Cannot deserialize instance of date from VALUE_STRING value 3/4/2025 ...") or a name that is no
// field of the object (INVALID_FIELD); none when every record parses. Records of an object without a
// describe in `describes` are not read.
std::optional<FakeReply> refuse_request_types(const nlohmann::json& records,
                                              const std::map<std::string, nlohmann::json>& describes);

// The errors of one parsed record that the save refuses: a reference that is no record id (MALFORMED_ID)
// or a field that cannot be written by this kind of write (INVALID_FIELD_FOR_INSERT_UPDATE); none when it
// saves.
std::optional<nlohmann::json> refuse_record_types(const nlohmann::json& record, bool update,
                                                  const std::map<std::string, nlohmann::json>& describes);

}  // namespace quorvel::testing
