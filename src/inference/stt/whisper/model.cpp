// Loading a Whisper folder in a fixed order (configuration, tokenizer, filters, weights, special tokens),
// so the first fault decides the error. The weights mapping is dropped once the network owns its copy.
#include "inference/stt/whisper/model.h"

#include "core/file_write.h"
#include "inference/stt/whisper/mel.h"
#include "inference/stt/whisper/voice_error.h"

namespace quorvel {

namespace {

// The smallest vocabulary treated as multilingual: 51865 qualifies, 51864 does not.
constexpr std::uint64_t kMultilingualVocab = 51865;

}  // namespace

// The model is assembled only after the files have been read and the network built, so a failure
// returns an error and no partly filled model.
Result<WhisperModel> load_whisper_model(const std::filesystem::path& folder) {
    FileText config_text = read_whole_file(folder / "config.json");
    if (config_text.error)
        return make_app_error_owned(codes::kIo, "Whisper config unreadable: " + *config_text.error);
    QV_TRY_ASSIGN(WhisperConfig config, parse_whisper_config(config_text.bytes));

    FileText tokenizer_text = read_whole_file(folder / "tokenizer.json");
    // An unreadable tokenizer is reported as a validation error, unlike an unreadable
    // configuration, which is an I/O error.
    if (tokenizer_text.error)
        return make_app_error_owned(codes::kValidation,
                                    "Whisper tokenizer invalid: " + *tokenizer_text.error);
    QV_TRY_ASSIGN(WhisperTokenizer tokenizer, WhisperTokenizer::parse(tokenizer_text.bytes));

    const auto& bank = mel_filter_bank();
    // The model gets its own copy of the shared table, 80 × 201 = 16,080 values, in full even when
    // the configuration asks for fewer bands.
    std::vector<float> filters(bank.begin(), bank.end());

    std::unique_ptr<WhisperNetwork> network;
    {
        // `file` lives only in this block; the network is moved to the outer variable before the
        // block ends.
        auto file = SafetensorsFile::open(folder / "model.safetensors");
        if (auto* why = std::get_if<std::string>(&file))
            return voice_transcription_error("load weights", *why);
        auto built = WhisperNetwork::build(config, std::get<SafetensorsFile>(file));
        if (auto* why = std::get_if<std::string>(&built))
            return voice_transcription_error("build model", *why);
        network = std::get<std::unique_ptr<WhisperNetwork>>(std::move(built));
    }

    WhisperModel model;
    // A tokenizer that lacks one of these five tokens fails the load here, after the weights have
    // been built.
    QV_TRY_ASSIGN(model.start_of_transcript, whisper_token_id(tokenizer, "<|startoftranscript|>"));
    QV_TRY_ASSIGN(model.transcribe, whisper_token_id(tokenizer, "<|transcribe|>"));
    QV_TRY_ASSIGN(model.translate, whisper_token_id(tokenizer, "<|translate|>"));
    QV_TRY_ASSIGN(model.end_of_text, whisper_token_id(tokenizer, "<|endoftext|>"));
    QV_TRY_ASSIGN(model.no_timestamps, whisper_token_id(tokenizer, "<|notimestamps|>"));
    // Read while `config` is still intact, before the next line moves it into the model.
    model.multilingual = config.vocab_size >= kMultilingualVocab;
    model.config = std::move(config);
    model.tokenizer = std::move(tokenizer);
    model.mel_filters = std::move(filters);
    // The slot sits on the heap, so its address stays the same when the model is moved; the
    // network is put in under its lock.
    model.network = std::make_unique<GuardedSlot<std::unique_ptr<WhisperNetwork>>>();
    **model.network->lock() = std::move(network);
    return model;
}

}  // namespace quorvel
