// Model downloads against the loopback hub: resume, rewrite, failing statuses, broken and stalled
// bodies, pages that are not models, cancel, checksums; the files left after each, and the events.
#include "inference/model_downloader.h"
#include "support/loopback_hub.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::HubBehaviour;
using testing::LoopbackHub;

// Runs download_ai_model against a hub inside the test process and checks what it returns, what
// lies on disk and which requests the hub recorded. The fixture joins one catalogue entry, the
// hub, a temporary folder and a recording sink into env_, and the tests change the hub's behaviour
// between calls. Bytes gather in a partial file with a validator file beside it, and a successful
// run leaves them under the final name. Tests that download several times build on the files left
// by the call before, so their steps can't be reordered freely.
const std::string kPath = "owner/repo/resolve/main/tiny.gguf";

// Hashes in one call, then writes two digits per byte, high half first, so 0xA9 becomes "a9". The
// digits are lower case, which the expected mismatch message relies on.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        static const char* d = "0123456789abcdef";
        out += d[digest[i] >> 4];
        out += d[digest[i] & 15];
    }
    return out;
}

// Starts with the four GGUF bytes, without which the downloader rejects the file as no model. The
// fixed seed gives the same bytes on every call, so a second call with the same size can stand for
// the same file.
std::string model_body(size_t size) {
    std::string body = "GGUF";
    std::mt19937 rng(5);
    while (body.size() < size)
        body += static_cast<char>(rng());
    return body;
}

// Sets the cancel flag when the n-th event arrives.
class CancellingSink : public EventSink {
  public:
    // The flag is held by reference and must outlive the sink.
    CancellingSink(std::atomic<bool>& flag, int at) : flag_(flag), at_(at) {}
    Status deliver(const std::string&, const std::string&) override {
        // Counts from 1 and compares with ==, so the flag is set once and later events leave it
        // alone.
        if (++seen_ == at_) flag_.store(true);
        return ok_status();
    }

  private:
    std::atomic<bool>& flag_;
    int at_;
    int seen_ = 0;
};

class DownloadTest : public ::testing::Test {
  protected:
    // The size fixes the event count: 600,000 bytes pass the 256 KiB steps at 262,144 and 524,288
    // but not the one at 786,432. Another size may break the count of four in the first test.
    DownloadTest() : body_(model_body(600000)) {
        entries_.resize(1);
        entries_[0].id = "tiny.v1";
        entries_[0].hugging_face_repo = "owner/repo";
        entries_[0].hugging_face_file = "tiny.gguf";
        hub_.add_file(kPath, body_);
        env_.catalogue = entries_;
        env_.hub_base = hub_.base_url();
        // Short, so that a test with a stalled body ends after about a second; the cancel test
        // raises it.
        env_.http.stall_timeout = std::chrono::milliseconds(1000);
        env_.app.events = events_;
    }

    Status download() { return download_ai_model(state_, "tiny.v1", dir_.path(), env_); }
    fs::path final_file() const { return dir_ / "tiny.v1.gguf"; }
    fs::path partial() const { return dir_ / "tiny.v1.gguf.partial"; }
    // Holds the ETag or Last-Modified value that came with the partial bytes. The next resume
    // sends it back as If-Range.
    fs::path validator() const { return dir_ / "tiny.v1.gguf.partial.validator"; }
    // A partial file as an earlier download of the hub's current file left it.
    void write_partial(const std::string& bytes) {
        testing::write_file(partial(), bytes);
        // Without this file the partial would not be resumed at all. The tag is that of body_,
        // even when a test has since put other bytes on the hub.
        testing::write_file(validator(), LoopbackHub::etag_for(body_));
    }
    std::string url() const { return hub_.base_url() + kPath; }
    // Checks every event's name on the way: the dot of the id turns into an underscore there,
    // while the payload keeps it. Events pile up over several downloads unless the test clears
    // them.
    std::vector<std::string> payloads() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_->events) {
            EXPECT_EQ(name, "model:download:tiny_v1");
            out.push_back(payload);
        }
        return out;
    }

    // Until the hub has seen more than `before` requests.
    void wait_for_request(size_t before) {
        // The caller must take the count before it starts the download, or the request could
        // already be included and the wait would not end.
        while (hub_.ranges().size() <= before)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::string body_;
    std::vector<ModelCatalogEntry> entries_;
    LoopbackHub hub_;
    testing::TempDir dir_;
    std::shared_ptr<testing::RecordingSink> events_ = std::make_shared<testing::RecordingSink>();
    DownloadEnv env_;
    AiState state_;
};

TEST_F(DownloadTest, AFreshDownloadBecomesTheModelFileWithProgressEvents) {
    // The text after << is evaluated only on failure, so a passing check makes one download, which
    // the request count further down depends on.
    ASSERT_TRUE(download().ok()) << download().error().message;
    EXPECT_EQ(testing::read_file(final_file()), body_);
    EXPECT_FALSE(fs::exists(partial()));
    auto events = payloads();
    ASSERT_EQ(events.size(), 4u);  // start, two at 256 KiB steps, end
    EXPECT_EQ(events.front(), R"({"model_id":"tiny.v1","downloaded":0,"total":600000})");
    EXPECT_EQ(events.back(), R"({"model_id":"tiny.v1","downloaded":600000,"total":600000})");

    events_->events.clear();
    ASSERT_TRUE(download().ok());  // already there: no request, no event
    // Still the one request of the first call.
    EXPECT_EQ(hub_.ranges().size(), 1u);
    EXPECT_TRUE(events_->events.empty());
}

TEST_F(DownloadTest, APartialFileResumesFromItsSizeOrIsRewrittenOnA200) {
    // A true prefix of the body, so the resumed file can match it byte for byte.
    write_partial(body_.substr(0, 1000));
    ASSERT_TRUE(download().ok()) << download().error().message;
    EXPECT_EQ(hub_.ranges().back(), "bytes=1000-");
    // If-Range asks for the rest only if the file still has this tag; otherwise the server sends
    // the whole file with a 200.
    EXPECT_EQ(hub_.if_ranges().back(), LoopbackHub::etag_for(body_));
    EXPECT_FALSE(fs::exists(validator()));
    EXPECT_EQ(testing::read_file(final_file()), body_);
    // The count starts at the bytes already held, and the total is the size of the whole file, not
    // the 599,000 bytes still to come.
    EXPECT_EQ(payloads().front(), R"({"model_id":"tiny.v1","downloaded":1000,"total":600000})");

    // With the final file in place the next call would return at once without a request.
    fs::remove(final_file());
    events_->events.clear();
    // These bytes differ from the model's, so appending the 200 body to them instead of starting
    // over would show in the comparison.
    write_partial(std::string(1000, 'x'));
    hub_.set_behaviour(kPath, HubBehaviour{.ignore_range = true});
    ASSERT_TRUE(download().ok());
    EXPECT_EQ(testing::read_file(final_file()), body_);
    EXPECT_EQ(payloads().front(), R"({"model_id":"tiny.v1","downloaded":0,"total":600000})");
}

TEST_F(DownloadTest, RefusedAnswersFailAndWriteNothing) {
    // The last case answers a resume from byte 500 with a range that starts at 0. Appending that
    // body would repeat the first 500 bytes, so it must fail like a bad status.
    struct Case {
        HubBehaviour behaviour;
        std::string partial;  // "" for none
        std::string message;
    };
    // clang-format off
    const Case cases[] = {
        {{.status = 500}, "", "download failed: HTTP status server error (500 Internal Server Error) for url (" + url() + ")"},
        {{.status = 404}, "GGUF12", "download failed: HTTP status client error (404 Not Found) for url (" + url() + ")"},
        {{.status = 204}, "", "download failed: unexpected HTTP status (204 No Content) for url (" + url() + ")"},
        {{.content_range = "bytes 0-599999/600000"}, body_.substr(0, 500),
         "download failed: the server answered the resume from byte 500 with Content-Range bytes 0-599999/600000 (" + url() + ")"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A failed resume leaves its partial behind, so the one from the case before has to go
        // first.
        fs::remove(partial());
        if (!c.partial.empty()) write_partial(c.partial);
        hub_.set_behaviour(kPath, c.behaviour);
        auto result = download();
        ASSERT_FALSE(result.ok()) << c.message;
        EXPECT_EQ(result.error(), make_app_error(codes::kApi, c.message));
        EXPECT_FALSE(fs::exists(final_file()));
        // A failure neither creates a partial nor touches one that was there, so a later try can
        // still resume from it.
        if (c.partial.empty())
            EXPECT_FALSE(fs::exists(partial())) << c.message;
        else
            EXPECT_EQ(testing::read_file(partial()), c.partial) << c.message;
    }
}

TEST_F(DownloadTest, APartialThatHoldsTheWholeFileFinishesOnA416) {
    entries_[0].sha256 = sha256_hex(body_);
    env_.catalogue = entries_;
    write_partial(body_);
    ASSERT_TRUE(download().ok()) << download().error().message;
    // The last byte is number 599,999, so a range from 600,000 can't be satisfied and the server
    // answers 416.
    EXPECT_EQ(hub_.ranges().back(), "bytes=600000-");
    EXPECT_EQ(testing::read_file(final_file()), body_);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(validator()));
    EXPECT_EQ(payloads().back(), R"({"model_id":"tiny.v1","downloaded":600000,"total":600000})");

    // Whole but damaged: the checksum still decides, and nothing is kept.
    fs::remove(final_file());
    std::string damaged = body_;
    // Flips one bit behind the GGUF bytes and keeps the size, so only the checksum can tell the
    // difference.
    damaged[100] ^= 1;
    write_partial(damaged);
    auto mismatch = download();
    ASSERT_FALSE(mismatch.ok());
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(mismatch.error().message.rfind("sha256 mismatch", 0), 0u) << mismatch.error().message;
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(final_file()));

    // Longer than the file: it cannot be part of it, so the file is fetched again from byte 0.
    write_partial(body_ + "extra");
    // The hub still holds the requests of the earlier steps, so the new ones are found by their
    // offset from this count.
    const size_t before = hub_.ranges().size();
    ASSERT_TRUE(download().ok()) << download().error().message;
    ASSERT_EQ(hub_.ranges().size(), before + 2);
    EXPECT_EQ(hub_.ranges()[before], "bytes=600005-");
    // An empty entry means the request had no Range header: after the 416 for byte 600,005 the
    // same call asks for the whole file.
    EXPECT_EQ(hub_.ranges()[before + 1], "");
    EXPECT_EQ(testing::read_file(final_file()), body_);
}

TEST_F(DownloadTest, AFileReplacedOnTheHubArrivesWholeInsteadOfSpliced) {
    // The downloader itself leaves the partial and its validator here, which shows that both
    // survive a broken connection.
    hub_.set_behaviour(kPath, HubBehaviour{.cut_after = 5000});
    ASSERT_FALSE(download().ok());
    ASSERT_EQ(fs::file_size(partial()), 5000u);
    EXPECT_EQ(testing::read_file(validator()), LoopbackHub::etag_for(body_));

    // A new version of the file, as large as the old one.
    std::string replaced = model_body(600000);
    // Byte 10 lies within the 5,000 bytes already kept and the size is unchanged. A resume that
    // ignored the validator would give a file of the right length with the old byte in it.
    replaced[10] ^= 1;
    hub_.add_file(kPath, replaced);
    ASSERT_TRUE(download().ok()) << download().error().message;
    // The client still asks to resume, with the old tag; it is the hub's full answer that makes it
    // start over.
    EXPECT_EQ(hub_.ranges().back(), "bytes=5000-");
    EXPECT_EQ(hub_.if_ranges().back(), LoopbackHub::etag_for(body_));
    EXPECT_EQ(testing::read_file(final_file()), replaced);

    // A server that gives only Last-Modified is resumed with it; bytes tied to nothing start again.
    fs::remove(final_file());
    const std::string date = "Tue, 15 Dec 2026 10:00:00 GMT";
    hub_.set_behaviour(kPath, HubBehaviour{.cut_after = 5000, .etag = "", .last_modified = date});
    ASSERT_FALSE(download().ok());
    hub_.set_behaviour(kPath, HubBehaviour{.etag = "", .last_modified = date});
    ASSERT_TRUE(download().ok()) << download().error().message;
    // The date goes back exactly as the server sent it.
    EXPECT_EQ(hub_.if_ranges().back(), date);
    EXPECT_EQ(testing::read_file(final_file()), replaced);

    fs::remove(final_file());
    // Written without a validator. The bytes do match the hub's file, but nothing ties them to it,
    // so no range is requested.
    testing::write_file(partial(), replaced.substr(0, 1000));
    ASSERT_TRUE(download().ok());
    EXPECT_EQ(hub_.ranges().back(), "");
    EXPECT_EQ(testing::read_file(final_file()), replaced);
}

TEST_F(DownloadTest, AnHtmlPageInPlaceOfTheModelIsDeleted) {
    hub_.set_behaviour(kPath, {});
    // The page comes as a normal answer, so only its first bytes give it away.
    hub_.add_file(kPath, "<!doctype html><html><body>Sign in to continue</body></html>");
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error(),
        make_app_error(codes::kApi, "download failed: the server did not send a GGUF file (" + url() + ")"));
    // A kept page would be taken as the start of the model by the next resume.
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(final_file()));
}

TEST_F(DownloadTest, BrokenBodiesKeepWhatArrivedForTheNextResume) {
    hub_.set_behaviour(kPath, HubBehaviour{.cut_after = 5000});
    auto cut = download();
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().code, codes::kApi);
    EXPECT_EQ(cut.error().message.rfind("download stream error: ", 0), 0u) << cut.error().message;
    EXPECT_EQ(fs::file_size(partial()), 5000u);

    // The stall counts from the resumed part: 5,000 bytes kept plus 3,000 new ones make the 8,000
    // expected below.
    hub_.set_behaviour(kPath, HubBehaviour{.stall_after = 3000});
    auto stalled = download();
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message.rfind("download stream error: ", 0), 0u) << stalled.error().message;
    EXPECT_EQ(fs::file_size(partial()), 8000u);
    hub_.release_stalls();

    hub_.set_behaviour(kPath, {});
    ASSERT_TRUE(download().ok());
    // Starts after the bytes of both broken runs, so neither threw away what the other had saved.
    EXPECT_EQ(hub_.ranges().back(), "bytes=8000-");
    EXPECT_EQ(testing::read_file(final_file()), body_);
}

TEST_F(DownloadTest, NoLengthGivesEventsWithoutATotal) {
    hub_.set_behaviour(kPath, HubBehaviour{.no_length = true});
    ASSERT_TRUE(download().ok());
    // An unknown total is null, not 0, while the downloaded count still reaches the full size.
    EXPECT_EQ(payloads().back(), R"({"model_id":"tiny.v1","downloaded":600000,"total":null})");
    EXPECT_EQ(testing::read_file(final_file()), body_);
}

TEST_F(DownloadTest, RedirectsAreFollowed) {
    hub_.set_behaviour(kPath, HubBehaviour{.redirect_to = "cdn/blob/tiny"});
    ASSERT_TRUE(download().ok());
    // The file name comes from the catalogue id, not from the path the redirect leads to.
    EXPECT_EQ(testing::read_file(final_file()), body_);
}

TEST_F(DownloadTest, CancelStopsAFlowingOrStalledDownloadAndTheNextOneResumes) {
    // The second event is the first 256 KiB step, so the cancel falls in the middle of the body.
    env_.app.events = std::make_shared<CancellingSink>(state_.download_cancel, 2);
    auto cancelled = download();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), make_app_error(codes::kInference, "download cancelled"));
    // How far past 262,144 the file got depends on how the data arrived, so the size is stored for
    // the resume check at the end.
    const auto kept = fs::file_size(partial());
    EXPECT_GE(kept, 262144u);
    EXPECT_LT(kept, body_.size());

    env_.app.events = events_;
    hub_.set_behaviour(kPath, HubBehaviour{.stall_after = 100});
    // Long enough that only the cancel can end this download; a stall time-out would give a
    // different error.
    env_.http.stall_timeout = std::chrono::milliseconds(60000);
    const size_t requests = hub_.ranges().size();
    std::thread canceller([&] {
        wait_for_request(requests);  // a cancel before the start would be cleared by it
        // Time for the 100 bytes before the stall to reach the file, even on a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        state_.download_cancel.store(true);
    });
    auto stalled = download();
    // Joined before the assertions, because a failed one returns from the test and destroying a
    // joinable thread ends the program.
    canceller.join();
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message, "download cancelled");
    hub_.release_stalls();

    hub_.set_behaviour(kPath, {});
    ASSERT_TRUE(download().ok());  // the flag is cleared by the start
    // The 100 bytes that came before the stall were added to the first run's bytes and outlived
    // the second cancel.
    EXPECT_EQ(hub_.ranges().back(), "bytes=" + std::to_string(kept + 100) + "-");
    EXPECT_EQ(testing::read_file(final_file()), body_);
}

TEST_F(DownloadTest, ChecksumsCompareWithoutCaseAndAMismatchLeavesNothing) {
    std::string upper = sha256_hex(body_);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    entries_[0].sha256 = upper;
    ASSERT_TRUE(download().ok());
    EXPECT_TRUE(fs::exists(final_file()));

    // Needed so that the next call downloads and compares again instead of finding the finished
    // file.
    fs::remove(final_file());
    entries_[0].sha256 = std::string(64, '0');
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              make_app_error(codes::kInference, "sha256 mismatch (expected " + std::string(64, '0') +
                                                    ", got " + sha256_hex(body_) + ")"));
    // After a mismatch a resume would only build on the bad bytes, so the partial goes too.
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(final_file()));
}

TEST_F(DownloadTest, OneDownloadPerModelAtATimeAndUnknownIdsAreRefused) {
    // Ten bytes and then silence keep the first download running while the second one is tried.
    hub_.set_behaviour(kPath, HubBehaviour{.stall_after = 10});
    std::thread first([&] { (void)download(); });
    // Once the hub has the request, the first download is under way and the second can't overtake
    // it.
    wait_for_request(0);
    auto second = download();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), make_app_error(codes::kValidation, "model 'tiny.v1' is already downloading"));
    // Ends the stall so that the join need not wait for the time-out.
    hub_.release_stalls();
    first.join();

    auto unknown = download_ai_model(state_, "nope", dir_.path(), env_);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), make_app_error(codes::kValidation, "unknown model 'nope'"));
    // Only the dot is replaced; hyphens stay.
    EXPECT_EQ(model_download_event_name("nomic-embed-text-v1.5-q8"),
              "model:download:nomic-embed-text-v1_5-q8");
}

}  // namespace
}  // namespace quorvel
