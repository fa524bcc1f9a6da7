// The model download procedure.
#include "inference/model_downloader.h"

#include "core/ascii_case.h"
#include "core/private_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

// How a download's failure on the network begins, as download_failure_words reads it.
constexpr std::string_view kRequestFailed = "download request failed: ";
constexpr std::string_view kStreamBrokeOff = "download stream error: ";

constexpr std::uint64_t kEventEvery = 262144;
// How much is written between two hand-offs of the file's new bytes to the disk: they are written out
// while the download goes on, so the flush at the end has little left to wait for.
constexpr std::uint64_t kWritebackEvery = 8u << 20;

std::string os_error() {
    return std::strerror(errno);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<std::string> header_of(const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view name) {
    HttpResponse view;
    view.headers = headers;
    return view.header(name);
}

// The first byte of "bytes {first}-{last}/{size}".
std::optional<std::uint64_t> content_range_start(const std::string& value) {
    if (value.rfind("bytes ", 0) != 0) return std::nullopt;
    const auto dash = value.find('-', 6);
    if (dash == std::string::npos) return std::nullopt;
    return parse_u64(std::string_view(value).substr(6, dash - 6));
}

// The total of "bytes */{size}", the answer to a range that starts at or past the end of the file.
std::optional<std::uint64_t> unsatisfied_range_size(const std::string& value) {
    if (value.rfind("bytes */", 0) != 0) return std::nullopt;
    return parse_u64(std::string_view(value).substr(8));
}

// What ties a partial file to the file the server had when it was written: a strong ETag, else the
// Last-Modified date, as If-Range takes them. A weak ETag cannot ask for a range.
std::optional<std::string> validator_of(const std::vector<std::pair<std::string, std::string>>& headers) {
    if (auto etag = header_of(headers, "ETag"); etag && !etag->empty() && etag->rfind("W/", 0) != 0)
        return etag;
    if (auto modified = header_of(headers, "Last-Modified"); modified && !modified->empty()) return modified;
    return std::nullopt;
}

std::optional<std::string> read_validator(const std::filesystem::path& path) {
    File in(std::fopen(path.c_str(), "rb"));
    if (!in) return std::nullopt;
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Written by us as one header value; anything else cannot be sent back safely.
    if (text.empty() || n == sizeof buffer || text.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    return text;
}

Status write_validator(const std::filesystem::path& path, const std::optional<std::string>& validator) {
    std::error_code ignored;
    if (!validator) {
        std::filesystem::remove(path, ignored);
        return ok_status();
    }
    File out(open_private_file(path, false));
    if (!out || std::fwrite(validator->data(), 1, validator->size(), out.get()) != validator->size() ||
        std::fflush(out.get()) != 0)
        return make_app_error_owned(codes::kIo, "failed to write partial file: " + os_error());
    return ok_status();
}

// Flushes a finished file's bytes to the disk, so a crash after the rename cannot leave a model file
// whose contents never arrived.
Status sync_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_app_error_owned(codes::kIo, "failed to flush download: " + os_error());
    const int rc = ::fsync(fd);
    const std::string reason = rc != 0 ? os_error() : std::string();
    ::close(fd);
    if (rc != 0) return make_app_error_owned(codes::kIo, "failed to flush download: " + reason);
    return ok_status();
}

// The rename made durable: the folder's entry reaches the disk too. A folder that cannot be synced
// leaves the rename as it is.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

AppError download_failed(std::string reason) {
    return make_app_error_owned(codes::kApi, "download failed: " + std::move(reason));
}

std::string status_error_text(int status, const std::string& url) {
    const char* kind = status >= 500 ? "server" : status >= 400 ? "client" : "unexpected";
    if (status >= 400)
        return std::string("HTTP status ") + kind + " error (" + status_text(status) + ") for url (" + url +
               ")";
    return "unexpected HTTP status (" + status_text(status) + ") for url (" + url + ")";
}

// Writes the reply into the partial file, feeding the digest and sending progress events.
class PartialFileSink final : public HttpStreamSink {
  public:
    PartialFileSink(const DownloadEnv& env, std::string model_id, std::string url,
                    std::filesystem::path partial, std::filesystem::path validator_path,
                    std::string validator, std::uint64_t existing, std::atomic<bool>& cancel)
        : env_(env),
          url_(std::move(url)),
          partial_(std::move(partial)),
          validator_path_(std::move(validator_path)),
          validator_(std::move(validator)),
          existing_(existing),
          cancel_(cancel),
          digest_(EVP_MD_CTX_new()) {
        progress_.model_id = std::move(model_id);
    }

    Status on_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers) override {
        bool resuming = false;
        if (status == 416 && existing_ > 0) {
            // Asked from the partial's end: the partial already holds the whole file when the size the
            // server gives is its size; one that does not fit the file is started again.
            auto range = header_of(headers, "Content-Range");
            auto size = range ? unsatisfied_range_size(*range) : std::nullopt;
            if (size != existing_) return restart();
            complete_ = true;
            progress_.total = existing_;
            EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
            QV_TRY_STATUS(digest_existing());
            progress_.downloaded = existing_;
            emit_model_download_progress(env_.app, progress_);
            return ok_status();
        }
        if (status == 206 && existing_ > 0) {
            auto range = header_of(headers, "Content-Range");
            if (!range || content_range_start(*range) != existing_)
                return download_failed("the server answered the resume from byte " +
                                       std::to_string(existing_) + " with Content-Range " +
                                       range.value_or("(none)") + " (" + url_ + ")");
            // A server that ignored If-Range still names the file it sends.
            auto now_served = validator_of(headers);
            if (now_served && !validator_.empty() && *now_served != validator_ &&
                now_served->front() == '"' && validator_.front() == '"')
                return restart();
            resuming = true;
        } else if (status != 200) {
            return download_failed(status_error_text(status, url_));
        }
        if (!resuming) {
            existing_ = 0;
            // The bytes to come are tied to this answer's validator, for a later resume.
            QV_TRY_STATUS(write_validator(validator_path_, validator_of(headers)));
        }
        if (auto length = header_of(headers, "Content-Length")) {
            if (auto n = parse_u64(*length)) progress_.total = *n + existing_;
        }
        EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
        if (resuming) QV_TRY_STATUS(digest_existing());
        file_.reset(open_private_file(partial_, resuming));
        if (!file_) return make_app_error_owned(codes::kIo, "failed to open partial file: " + os_error());
        std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
        progress_.downloaded = existing_;
        emit_model_download_progress(env_.app, progress_);
        return ok_status();
    }

    Status on_piece(std::string_view piece) override {
        if (cancel_.load()) return make_app_error(codes::kInference, "download cancelled");
        if (complete_) return ok_status();  // the text of a 416 answer
        if (std::fwrite(piece.data(), 1, piece.size(), file_.get()) != piece.size())
            return make_app_error_owned(codes::kIo, "failed writing download: " + os_error());
        take(piece);
        progress_.downloaded += piece.size();
        since_writeback_ += piece.size();
        if (since_writeback_ >= kWritebackEvery) {
            since_writeback_ = 0;
            start_writeback();
        }
        since_event_ += piece.size();
        if (since_event_ >= kEventEvery) {
            since_event_ = 0;
            emit_model_download_progress(env_.app, progress_);
        }
        return ok_status();
    }

    // A stalled transfer still sees a cancel.
    Status on_tick() override {
        if (cancel_.load()) return make_app_error(codes::kInference, "download cancelled");
        return ok_status();
    }

    Status finish() {
        if (file_) {
            if (std::fflush(file_.get()) != 0 || ::fsync(fileno(file_.get())) != 0)
                return make_app_error_owned(codes::kIo, "failed to flush download: " + os_error());
            file_.reset();
        }
        emit_model_download_progress(env_.app, progress_);
        return ok_status();
    }

    bool starts_with_gguf() const { return head_ == "GGUF"; }
    // The partial file does not belong to the file now served: it is to be fetched again from byte 0.
    bool needs_restart() const { return restart_; }
    // The partial already held the whole file; nothing was written.
    bool was_complete() const { return complete_; }

    std::string digest_hex() {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(digest_.get(), bytes, &length);
        return hex(bytes, length);
    }

  private:
    Status restart() {
        restart_ = true;
        return make_app_error(codes::kApi,
                              "download failed: the partial file no longer matches the server's file");
    }

    // Starts writing out the file's dirty pages without waiting for them; the final fsync still waits for
    // every byte, so a failure here only means the flush at the end has more to do.
    void start_writeback() {
        if (std::fflush(file_.get()) != 0) return;
        (void)::sync_file_range(fileno(file_.get()), 0, 0, SYNC_FILE_RANGE_WRITE);
    }

    void take(std::string_view bytes) {
        EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
        if (head_.size() < 4) head_.append(bytes.substr(0, 4 - head_.size()));
    }

    Status digest_existing() {
        File in(std::fopen(partial_.c_str(), "rb"));
        if (!in) return make_app_error_owned(codes::kIo, "failed to read partial download: " + os_error());
        std::vector<char> buffer(1 << 20);
        while (true) {
            const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
            if (n > 0) take(std::string_view(buffer.data(), n));
            if (n < buffer.size()) break;
        }
        if (std::ferror(in.get()))
            return make_app_error_owned(codes::kIo, "failed to read partial download: " + os_error());
        return ok_status();
    }

    const DownloadEnv& env_;
    std::string url_;
    std::filesystem::path partial_;
    std::filesystem::path validator_path_;
    std::string validator_;  // what the partial was written from; empty for a fresh start
    std::uint64_t existing_;
    std::atomic<bool>& cancel_;
    bool restart_ = false;
    bool complete_ = false;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
    File file_;
    DownloadProgress progress_;
    std::uint64_t since_event_ = 0;
    std::uint64_t since_writeback_ = 0;
    std::string head_;
};

}  // namespace

nlohmann::ordered_json download_progress_to_json(const DownloadProgress& p) {
    nlohmann::ordered_json j;
    j["model_id"] = p.model_id;
    j["downloaded"] = p.downloaded;
    j["total"] = p.total ? nlohmann::ordered_json(*p.total) : nlohmann::ordered_json(nullptr);
    return j;
}

void emit_model_download_progress(const AppHandle& app, const DownloadProgress& progress) {
    (void)emit_json_event(app, model_download_event_name(progress.model_id),
                          download_progress_to_json(progress));
}

std::string model_download_url(const ModelCatalogEntry& entry, const std::string& hub_base) {
    if (entry.download_url) return *entry.download_url;
    std::string base = hub_base;
    if (base.empty() || base.back() != '/') base += '/';
    return base + entry.hugging_face_repo + "/resolve/main/" + entry.hugging_face_file;
}

Status download_model_file(const std::string& model_id, const std::filesystem::path& folder,
                           std::atomic<bool>& cancel, const DownloadEnv& env) {
    const ModelCatalogEntry* entry = find_catalogue_model(model_id, env.catalogue);
    if (!entry) return make_app_error_owned(codes::kValidation, "unknown model '" + model_id + "'");
    cancel.store(false);
    const std::filesystem::path final_path = folder / (model_id + ".gguf");
    std::error_code ec;
    if (std::filesystem::exists(final_path, ec)) return ok_status();
    if (auto failure = make_private_folder(folder))
        return make_app_error_owned(codes::kIo, "failed to create models dir: " + *failure);
    const std::filesystem::path partial = folder / (model_id + ".gguf.partial");
    // Beside the partial: the validator of the answer its bytes came from, sent back as If-Range so
    // that a file replaced on the hub meanwhile arrives whole instead of spliced onto the old bytes.
    const std::filesystem::path validator_path = folder / (model_id + ".gguf.partial.validator");
    const std::string url = model_download_url(*entry, env.hub_base);
    std::error_code removed;

    std::optional<PartialFileSink> sink;
    for (int attempt = 0;; ++attempt) {
        std::uint64_t existing = 0;
        if (auto size = std::filesystem::file_size(partial, ec); !ec) existing = size;
        std::optional<std::string> validator = existing > 0 ? read_validator(validator_path) : std::nullopt;
        // Bytes that cannot be tied to a file on the server are not resumed.
        if (!validator) existing = 0;
        HttpRequest request;
        request.url = url;
        if (existing > 0) {
            add_request_header(request, "Range", "bytes=" + std::to_string(existing) + "-");
            add_request_header(request, "If-Range", *validator);
        }
        sink.emplace(env, model_id, url, partial, validator_path, validator.value_or(""), existing, cancel);
        auto failure = send_http_stream(request, *sink, env.http);
        if (failure && sink->needs_restart() && attempt == 0) {
            std::filesystem::remove(partial, removed);
            std::filesystem::remove(validator_path, removed);
            continue;
        }
        if (failure) {
            using Stage = HttpStreamFailure::Stage;
            if (failure->stage == Stage::Request)
                return make_app_error_owned(codes::kApi,
                                            std::string(kRequestFailed) + failure->error.message);
            if (failure->stage == Stage::Stream)
                return make_app_error_owned(codes::kApi,
                                            std::string(kStreamBrokeOff) + failure->error.message);
            return failure->error;
        }
        break;
    }
    QV_TRY_STATUS(sink->finish());
    if (!sink->starts_with_gguf()) {
        // A proxy's or portal's page must never become a model file that is not fetched again.
        std::filesystem::remove(partial, ec);
        std::filesystem::remove(validator_path, ec);
        return download_failed("the server did not send a GGUF file (" + url + ")");
    }
    const std::string got = sink->digest_hex();
    if (entry->sha256 && ascii_lowered(*entry->sha256) != got) {
        std::filesystem::remove(partial, ec);
        std::filesystem::remove(validator_path, ec);
        return make_app_error_owned(codes::kInference,
                                    "sha256 mismatch (expected " + *entry->sha256 + ", got " + got + ")");
    }
    if (sink->was_complete()) QV_TRY_STATUS(sync_file(partial));
    std::filesystem::rename(partial, final_path, ec);
    if (ec) return make_app_error_owned(codes::kIo, "failed to finalise download: " + ec.message());
    sync_folder(folder);
    std::filesystem::remove(validator_path, removed);
    return ok_status();
}

std::optional<std::string> download_failure_words(const AppError& error) {
    if (error.code != codes::kApi) return std::nullopt;
    if (error.message.starts_with(kRequestFailed)) return "the download site could not be reached";
    if (error.message.starts_with(kStreamBrokeOff)) return "the download broke off";
    return "the download was refused (" + error.message + ")";
}

std::string approximate_size_words(std::uint64_t bytes) {
    if (bytes < 1'000'000'000) return "about " + std::to_string((bytes + 500'000) / 1'000'000) + " MB";
    const std::uint64_t tenths = (bytes + 50'000'000) / 100'000'000;
    return "about " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

Status download_ai_model(AiState& state, const std::string& model_id, const std::filesystem::path& folder,
                         const DownloadEnv& env) {
    {
        std::lock_guard lock(state.downloads_mutex);
        if (!state.downloads_running.insert(model_id).second)
            return make_app_error_owned(codes::kValidation,
                                        "model '" + model_id + "' is already downloading");
    }
    Status result = download_model_file(model_id, folder, state.download_cancel, env);
    std::lock_guard lock(state.downloads_mutex);
    state.downloads_running.erase(model_id);
    return result;
}

}  // namespace quorvel
