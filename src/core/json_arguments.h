// Reading the JSON text of a command's arguments (an /ipc request body) with simdjson into the tree the
// command table decodes. Unlike nlohmann's parser, which keeps the last of a repeated member silently, a
// repeated member name at any depth is refused, as the strict record layer refuses one.
#pragma once

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class StreamedRecords;

// Arguments as simdjson parsed them, kept whole so that a large argument (an export's records) is read
// in place instead of being copied into a tree. Every member name was checked for repeats.
class ArgumentsDocument {
  public:
    ArgumentsDocument() = default;
    ArgumentsDocument(const ArgumentsDocument&) = delete;
    ArgumentsDocument& operator=(const ArgumentsDocument&) = delete;

    simdjson::dom::element root() const { return root_; }
    // The top-level member `key`, when the root is an object that has it.
    std::optional<simdjson::dom::element> member(std::string_view key) const;
    // The list argument that is still arriving, when the document holds the arguments before it (its
    // own value here is then an empty list).
    StreamedRecords* streamed() const { return streamed_.get(); }

  private:
    friend struct DocumentParse;
    std::shared_ptr<StreamedRecords> streamed_;
    std::string text_;
    simdjson::dom::parser parser_;
    simdjson::dom::element root_;
};

struct ParsedArguments {
    std::optional<nlohmann::ordered_json> value;        // none on failure
    std::shared_ptr<const ArgumentsDocument> document;  // parse_command_document's answer instead of value
    bool not_json = false;                              // the text is not one JSON document
    std::string repeated;                               // the repeated member's name
    std::string argument;  // the top-level member it was found in (itself when repeated there)
};

// Numbers come out as nlohmann's parser makes them: integers that are not negative as unsigned, other
// integers as signed, everything else as double.
ParsedArguments parse_command_arguments(std::string_view text);

// The same checks, keeping the document instead of converting it; `text` is parsed in place when its
// capacity leaves simdjson's padding after it (else it is copied once). A document simdjson cannot hold
// (integers beyond 64 bits) comes back as `value`.
ParsedArguments parse_command_document(std::string&& text);
// The same for the arguments before a list that `streamed` brings as it arrives.
ParsedArguments parse_command_document(std::string&& text, std::shared_ptr<StreamedRecords> streamed);

// The first member name repeated at any depth of `element`, in document order, into `repeated`.
bool find_repeated_member(simdjson::dom::element element, std::string& repeated);

// find_repeated_member for the elements of one list in turn: an object that lists the same names in the
// same order as the object before it (as the records of one result do) has its names checked by
// comparing them with that object's, which were distinct; its values are still checked in full.
class RepeatCheck {
  public:
    bool find(simdjson::dom::element element, std::string& repeated);

  private:
    std::vector<std::string> names_;
};

// The tree of one element of a checked document, numbers as parse_command_arguments makes them.
nlohmann::ordered_json document_element_to_json(simdjson::dom::element element);

// "invalid args `{argument}` for command `{command}`: duplicate field `{repeated}`".
std::string repeated_member_text(const ParsedArguments& parsed, const std::string& command);

}  // namespace quorvel
