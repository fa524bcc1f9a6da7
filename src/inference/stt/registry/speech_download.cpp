// The speech-model download procedure.
#include "inference/stt/registry/speech_download.h"

#include "core/private_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace quorvel {

namespace {

// Fetches the files of a speech model one by one, each streamed into a partial file that takes its
// final name only after its bytes are flushed to disk. download_stt_models picks the models,
// download_stt_entry walks one model's files, and download_one_file ties an HTTP request to a
// PartialFileSink. A final name on disk therefore marks a finished file, which lets a repeated
// call skip it. One cancel flag and, within each model, one byte count are shared by reference
// down to the sink.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

AppError cancelled() {
    return make_app_error(codes::kValidation, "Download cancelled.");
}

AppError file_error(const char* step, const std::string& listed, const std::string& reason) {
    return make_app_error_owned(codes::kIo, std::string(step) + " " + listed + ": " + reason);
}

// Writes one file's reply into its partial file and reports every written piece.
class PartialFileSink final : public HttpStreamSink {
  public:
    PartialFileSink(const SttModelEntry& entry, std::string listed, std::filesystem::path partial,
                    std::uint64_t& downloaded, std::atomic<bool>& cancel, const SttDownloadEnv& env)
        : entry_(entry),
          listed_(std::move(listed)),
          partial_(std::move(partial)),
          downloaded_(downloaded),
          cancel_(cancel),
          env_(env) {}

    Status on_reply(int status, const std::vector<std::pair<std::string, std::string>>&) override {
        if (status < 200 || status > 299)
            return make_app_error_owned(
                codes::kApi, "Hugging Face responded " + status_text(status) + " for " + listed_ + ".");
        // Opened only after a 2xx status, so the body of an error page never reaches the partial
        // file. A non-null file_ also tells on_tick and finish that a reply was accepted.
        file_.reset(open_private_file(partial_, false));
        if (!file_) return file_error("failed to create", listed_, std::strerror(errno));
        return ok_status();
    }

    Status on_piece(std::string_view piece) override {
        // Tested before the write, so a cancelled piece is neither stored nor counted.
        if (cancel_.load()) return cancelled();
        if (std::fwrite(piece.data(), 1, piece.size(), file_.get()) != piece.size())
            return file_error("failed to write", listed_, std::strerror(errno));
        // The count belongs to the whole model: after a file of 100 bytes, a first piece of 20
        // from the next reports 120. The total is approximate, so the two need not meet at the
        // end.
        downloaded_ += piece.size();
        nlohmann::ordered_json progress;
        progress["modelId"] = entry_.id;
        progress["downloaded"] = downloaded_;
        progress["total"] = entry_.approximate_size;
        (void)emit_json_event(env_.app, "stt:download:progress", progress);
        return ok_status();
    }

    // A body that stalls still sees a cancel; a request not yet answered is left to its own limits.
    Status on_tick() override {
        if (file_ && cancel_.load()) return cancelled();
        return ok_status();
    }

    Status finish() {
        // Covers a transfer that ended without failure yet never delivered a reply to on_reply.
        if (!file_) return file_error("failed to create", listed_, "no reply");
        // On the disk before the rename, so a crash cannot leave a model file whose bytes never arrived.
        if (std::fflush(file_.get()) != 0 || ::fsync(fileno(file_.get())) != 0)
            return file_error("failed to flush", listed_, std::strerror(errno));
        // Released first so that FileCloser does not close the same handle again; closing by hand
        // lets a late write error be reported.
        if (std::fclose(file_.release()) != 0)
            return file_error("failed to flush", listed_, std::strerror(errno));
        return ok_status();
    }

  private:
    const SttModelEntry& entry_;
    std::string listed_;
    std::filesystem::path partial_;
    // This and the other references point at the caller's objects, so the sink must not outlive
    // the download_one_file call that built it.
    std::uint64_t& downloaded_;
    std::atomic<bool>& cancel_;
    const SttDownloadEnv& env_;
    File file_;
};

Status download_one_file(const SttModelEntry& entry, const std::string& listed,
                         const std::filesystem::path& folder, std::uint64_t& downloaded,
                         std::atomic<bool>& cancel, const SttDownloadEnv& env) {
    const auto final_path = folder / stt_file_name(listed);
    // The partial file sits in the same folder as the final one, so the rename stays within one
    // file system.
    const auto partial = folder / stt_partial_name(listed);
    HttpRequest request;
    request.url = stt_download_url(env.hub_base, entry, listed);
    PartialFileSink sink(entry, listed, partial, downloaded, cancel, env);
    if (auto failure = send_http_stream(request, sink, env.http)) {
        using Stage = HttpStreamFailure::Stage;
        if (failure->stage == Stage::Request)
            return make_app_error_owned(codes::kApi,
                                        "Couldn't reach Hugging Face: " + failure->error.message);
        if (failure->stage == Stage::Stream)
            return make_app_error_owned(codes::kApi, "Network error: " + failure->error.message);
        // What remains is not a transport failure, such as the sink's own cancel, status or write
        // error, and it already carries its full message.
        return failure->error;
    }
    QV_TRY_STATUS(sink.finish());
    std::error_code ec;
    std::filesystem::rename(partial, final_path, ec);
    if (ec) return file_error("failed to finalise", listed, ec.message());
    // Syncing the folder puts the rename itself on disk. This is best effort: the file is already
    // complete, so a failure here is ignored.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return ok_status();
}

}  // namespace

std::string stt_download_url(const std::string& hub_base, const SttModelEntry& entry,
                             const std::string& file) {
    std::string base = hub_base;
    // A base given with or without its final slash leads to the same address.
    if (base.empty() || base.back() != '/') base += '/';
    return base + entry.hf_repo + "/resolve/main/" + file;
}

Status download_stt_entry(const SttModelEntry& entry, const std::filesystem::path& models_folder,
                          std::atomic<bool>& cancel, const SttDownloadEnv& env) {
    const auto folder = stt_model_dir(models_folder, entry.id);
    if (auto failure = make_private_folder(folder))
        return make_app_error_owned(codes::kIo, "failed to create STT model dir: " + *failure);
    std::uint64_t downloaded = 0;
    std::error_code ec;
    for (const std::string& listed : entry.files) {
        if (cancel.load()) return cancelled();
        // Skipped files add nothing to the byte count. If the check itself fails, exists answers
        // false and the file is fetched again.
        if (std::filesystem::exists(folder / stt_file_name(listed), ec)) continue;
        QV_TRY_STATUS(download_one_file(entry, listed, folder, downloaded, cancel, env));
    }
    return ok_status();
}

Status download_stt_models(const std::optional<std::string>& model_id,
                           const std::filesystem::path& models_folder, std::atomic<bool>& cancel,
                           const SttDownloadEnv& env) {
    const SttModelEntry* whisper = model_id ? find_whisper_model(*model_id) : &recommended_whisper_model();
    // Reading model_id is sound here, because whisper can be null only when an id was given.
    if (!whisper) return make_app_error_owned(codes::kValidation, "unknown voice model '" + *model_id + "'");
    // Clears a cancel left from an earlier run, which would otherwise end this one before its
    // first file.
    cancel.store(false);
    // The first failure or cancel returns at once, so the complete event is sent only when both
    // models are in place, including when neither needed fetching.
    for (const SttModelEntry* entry : {whisper, &voice_detector_entry()}) {
        if (stt_model_downloaded(models_folder, *entry)) continue;
        QV_TRY_STATUS(download_stt_entry(*entry, models_folder, cancel, env));
    }
    (void)emit_str_event(env.app, "stt:download:complete", whisper->id);
    return ok_status();
}

}  // namespace quorvel
