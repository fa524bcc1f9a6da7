// The Whisper tokenizer as far as transcription needs it: token texts to ids for the special tokens, and
// ids back to text through the byte-level decoder of the Hugging Face "tokenizer.json" format.
#pragma once

#include "core/app_error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel {

class WhisperTokenizer {
  public:
    // The file's text; VALIDATION_ERROR "Whisper tokenizer invalid: {}" when it is not a tokenizer
    // definition with a model vocabulary.
    static Result<WhisperTokenizer> parse(std::string_view text);

    // Added tokens first, then the model vocabulary.
    const std::uint32_t* find_id(std::string_view token) const;

    // The text of `ids` with special tokens left out. Ids the tokenizer does not know are skipped, as the
    // published decoder skips them; invalid UTF-8 in the joined bytes becomes U+FFFD.
    std::string decode(std::span<const std::uint32_t> ids) const;

  private:
    struct Piece {
        std::string text;
        bool special = false;
    };
    std::unordered_map<std::string, std::uint32_t> added_ids_;
    std::unordered_map<std::string, std::uint32_t> vocab_ids_;
    std::unordered_map<std::uint32_t, Piece> pieces_;
};

// The id of a token given by its text; VALIDATION_ERROR "Whisper tokenizer missing {}" with the text.
Result<std::uint32_t> whisper_token_id(const WhisperTokenizer& tokenizer, std::string_view token);

}  // namespace quorvel
