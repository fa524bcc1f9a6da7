// Reading "tokenizer.json" (model.vocab and added_tokens) and the byte-level decoding of token texts.
#include "inference/stt/whisper/tokenizer.h"

#include "core/json_read.h"
#include "core/utf8.h"

#include <array>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// Each refusal in `parse` is built here, so they share one code and prefix and differ only in the
// reason.
AppError invalid(const std::string& why) {
    return make_app_error_owned(codes::kValidation, "Whisper tokenizer invalid: " + why);
}

// The byte-level alphabet: each byte is written as one printable code point, so the inverse maps
// code points 0..323 back to bytes (-1 for code points that stand for no byte).
std::array<int, 324> byte_of_code_point() {
    std::array<int, 324> inverse{};
    inverse.fill(-1);
    // Bytes that are not printable take the code points from 256 up, in byte order: 0x00 becomes
    // 256, the space 0x20 becomes 288, and the last of the 68, 0xAD, becomes 323, which is why the
    // table has 324 entries.
    int next_extra = 256;
    for (int byte = 0; byte < 256; ++byte) {
        bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
        inverse[printable ? byte : next_extra++] = byte;
    }
    return inverse;
}

// A token's bytes: its code points mapped back through the alphabet, or its own text when one of them
// is outside it.
void append_token_bytes(std::string& out, const std::string& text) {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const std::array<int, 324> inverse = byte_of_code_point();
    std::string bytes;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = utf8_next(text, pos);
        // The size test must come first, since it keeps the index inside the table. A raw space
        // (32) is in range but maps to -1, because the alphabet writes that byte as 288.
        if (cp >= inverse.size() || inverse[cp] < 0) {
            // Bytes mapped so far sit in `bytes`, not in `out`, so a token is written either
            // wholly mapped or wholly as it stands.
            out += text;
            return;
        }
        bytes.push_back(static_cast<char>(inverse[cp]));
    }
    out += bytes;
}

}  // namespace

Result<WhisperTokenizer> WhisperTokenizer::parse(std::string_view text) {
    Json root;
    try {
        root = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return invalid(error.what());
    }
    if (auto mismatch = json_read::check_object(root)) return invalid(*mismatch);
    auto model = root.find("model");
    if (model == root.end()) return invalid("missing field `model`");
    if (auto mismatch = json_read::check_object(*model)) return invalid(*mismatch);
    auto vocab = model->find("vocab");
    if (vocab == model->end()) return invalid("missing field `vocab`");
    if (auto mismatch = json_read::check_object(*vocab)) return invalid(*mismatch);

    WhisperTokenizer tokenizer;
    for (const auto& [token, id] : vocab->items()) {
        if (auto mismatch = json_read::check_u32(id)) return invalid(*mismatch);
        tokenizer.vocab_ids_[token] = id.get<std::uint32_t>();
        tokenizer.pieces_[id.get<std::uint32_t>()] = Piece{token, false};
    }
    // An absent or null list means no added tokens; anything else that is not an array is refused.
    if (auto added = root.find("added_tokens"); added != root.end() && !added->is_null()) {
        if (!added->is_array()) return invalid(json_read::invalid_type(*added, "a sequence"));
        for (const Json& entry : *added) {
            if (auto mismatch = json_read::check_object(entry)) return invalid(*mismatch);
            auto id = entry.find("id");
            auto content = entry.find("content");
            if (id == entry.end()) return invalid("missing field `id`");
            if (content == entry.end()) return invalid("missing field `content`");
            if (auto mismatch = json_read::check_u32(*id)) return invalid(*mismatch);
            if (auto mismatch = json_read::check_string(*content)) return invalid(*mismatch);
            bool special = false;
            if (auto flag = entry.find("special"); flag != entry.end()) {
                if (auto mismatch = json_read::check_bool(*flag)) return invalid(*mismatch);
                special = flag->get<bool>();
            }
            tokenizer.added_ids_[content->get<std::string>()] = id->get<std::uint32_t>();
            // This runs after the vocabulary loop so that an added token replaces the vocabulary
            // piece of the same id. `decode` depends on that order to see the `special` flag.
            tokenizer.pieces_[id->get<std::uint32_t>()] = Piece{content->get<std::string>(), special};
        }
    }
    return tokenizer;
}

// The result points into the tokenizer's own maps, so it must not outlive the tokenizer; null
// means that neither map has the text.
const std::uint32_t* WhisperTokenizer::find_id(std::string_view token) const {
    std::string key(token);
    if (auto it = added_ids_.find(key); it != added_ids_.end()) return &it->second;
    if (auto it = vocab_ids_.find(key); it != vocab_ids_.end()) return &it->second;
    return nullptr;
}

std::string WhisperTokenizer::decode(std::span<const std::uint32_t> ids) const {
    // Bytes of all tokens are joined before UTF-8 is checked, because one character may be split
    // between tokens: 0xC3 from one and 0xA9 from the next make a single "é".
    std::string bytes;
    for (std::uint32_t id : ids) {
        auto it = pieces_.find(id);
        if (it == pieces_.end() || it->second.special) continue;
        append_token_bytes(bytes, it->second.text);
    }
    return utf8_lossy(bytes);
}

// Copies the id out, so the caller keeps no pointer into the tokenizer.
Result<std::uint32_t> whisper_token_id(const WhisperTokenizer& tokenizer, std::string_view token) {
    if (const std::uint32_t* id = tokenizer.find_id(token)) return *id;
    return make_app_error_owned(codes::kValidation, "Whisper tokenizer missing " + std::string(token));
}

}  // namespace quorvel
