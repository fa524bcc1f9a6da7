// Reading "config.json": the unique-key reader, then each member checked like a typed record field.
#include "inference/stt/whisper/config.h"

#include "core/json_read.h"
#include "inference/stt/whisper/json_unique.h"

#include <optional>
#include <string>

namespace quorvel {

namespace {

using whisper::Json;

AppError invalid(const std::string& why) {
    return make_app_error_owned(codes::kValidation, "Whisper config invalid: " + why);
}

// Pairs a JSON key with the member that receives it, so one loop can check and store the whole
// table. The table's order decides which missing or mistyped size is reported first.
struct SizeField {
    const char* key;
    std::uint64_t WhisperConfig::*member;
};

// clang-format off
constexpr SizeField kSizeFields[] = {
    {"num_mel_bins", &WhisperConfig::num_mel_bins},
    {"max_source_positions", &WhisperConfig::max_source_positions},
    {"d_model", &WhisperConfig::d_model},
    {"encoder_attention_heads", &WhisperConfig::encoder_attention_heads},
    {"encoder_layers", &WhisperConfig::encoder_layers},
    {"vocab_size", &WhisperConfig::vocab_size},
    {"max_target_positions", &WhisperConfig::max_target_positions},
    {"decoder_attention_heads", &WhisperConfig::decoder_attention_heads},
    {"decoder_layers", &WhisperConfig::decoder_layers},
};
// clang-format on

}  // namespace

Result<WhisperConfig> parse_whisper_config(std::string_view text) {
    whisper::JsonRead read = whisper::parse_json_unique_keys(text);
    if (read.error) return invalid(*read.error);
    const Json& root = read.value;
    // Checked before the lookups, so that an array or a bare number is reported as the wrong type
    // and not as a missing field.
    if (!root.is_object()) return invalid(json_read::invalid_type(root, "struct WhisperConfig"));

    WhisperConfig config;
    for (const SizeField& field : kSizeFields) {
        auto it = root.find(field.key);
        if (it == root.end()) return invalid(std::string("missing field `") + field.key + "`");
        // The check has to come before `get`, which converts numbers without a range check: -1
        // would otherwise turn into a huge unsigned size.
        if (auto mismatch = json_read::check_u64(*it)) return invalid(*mismatch);
        config.*field.member = it->get<std::uint64_t>();
    }
    // The list is optional: an absent key or null leaves it empty, while another non-array value
    // fails the whole config.
    if (auto it = root.find("suppress_tokens"); it != root.end() && !it->is_null()) {
        if (!it->is_array()) return invalid(json_read::invalid_type(*it, "a sequence"));
        for (const Json& id : *it) {
            if (auto mismatch = json_read::check_u32(id)) return invalid(*mismatch);
            config.suppress_tokens.push_back(id.get<std::uint32_t>());
        }
    }
    // Zero bands would leave nothing to encode, and 81 would ask for more rows than the mel filter
    // bank holds; 1 and 80 both pass.
    if (config.num_mel_bins < 1 || config.num_mel_bins > kMaxMelBins)
        return invalid("num_mel_bins must be between 1 and 80, not " + std::to_string(config.num_mel_bins));
    return config;
}

}  // namespace quorvel
