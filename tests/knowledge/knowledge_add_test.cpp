// Adding pasted text, files and typed addresses with the hashing embedder and a scripted page reader:
// names, kinds and locations, the readers on files the tests make, progress events, and failures that
// store nothing.
#include "knowledge/knowledge_add.h"
#include "document_files.h"
#include "knowledge/document_text.h"
#include "knowledge_fixture.h"
#include "support/pdf_files.h"
#include "support/recording_sink.h"
#include "support/special_files.h"
#include "support/web_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

namespace quorvel {
namespace {

using testing::HashingEmbedder;
using testing::KnowledgeDb;
using testing::RecordingSink;
using testing::write_file;

// Runs the add functions against a real test database while the model download, the embedder, the
// page reader and the clock are replaced by callbacks in `env`. A test sets up the harness, adds
// text, a file or an address, and then checks the returned source, the recorded events and
// embedded texts, and the number of stored sources. The callbacks hold `this` and read the
// harness's fields when they are called, so a test can change `page` or the embedder between adds,
// and the harness must stay where it was built. Tests of the PDF and Word readers call these
// directly, without the database.
struct AddHarness {
    KnowledgeDb kb;
    std::shared_ptr<HashingEmbedder> embedder = std::make_shared<HashingEmbedder>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    int ensure_calls = 0;
    std::vector<std::string> pages_read;
    Result<FetchedPage> page = FetchedPage{"Pricing - Acme", "Acme pricing starts at ten dollars a seat."};
    KnowledgeEnv env;

    AddHarness() {
        env.app.events = sink;
        // Counting the calls lets a test prove that a refusal came before the model was asked for.
        env.ensure_model = [this]() {
            ++ensure_calls;
            return ok_status();
        };
        env.embedder = [this]() -> Result<TextEmbedder> { return testing::hashing_embedder(embedder); };
        // The address is recorded exactly as it arrives, so a test can see whether it was trimmed
        // on the way.
        env.read_page = [this](std::string_view address) {
            pages_read.emplace_back(address);
            return page;
        };
        // A fixed clock makes `created_at` an exact value to compare with.
        env.now = [] { return std::int64_t{1700000000}; };
    }
    std::int64_t sources() { return kb.count("SELECT COUNT(*) FROM knowledge_sources"); }
};

TEST(KnowledgeAddTest, PastedTextIsNamedTrimmedOrPastedNote) {
    AddHarness h;
    struct Case {
        std::string given, stored;
    };
    // clang-format off
    const Case cases[] = {
        {"   ", "Pasted note"},
        {"", "Pasted note"},
        {"  Pricing \n", "Pricing"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The text is shorter than one chunk, so the count below is 1 whatever the name is.
        auto added = add_knowledge_text(h.kb.db(), h.env, c.given, "Some words to index", "coach");
        ASSERT_TRUE(added.ok()) << added.error().message;
        EXPECT_EQ(added->name, c.stored);
        EXPECT_EQ(added->kind, "text");
        EXPECT_EQ(added->location, std::nullopt);
        EXPECT_EQ(added->scope, "coach");
        EXPECT_EQ(added->chunk_count, 1);
        EXPECT_EQ(added->created_at, 1700000000);
    }
    // Two of the three sources end up with the same name, which is allowed.
    EXPECT_EQ(h.sources(), 3);
}

TEST(KnowledgeAddTest, EachChunkIsAnnouncedBeforeItIsEmbedded) {
    AddHarness h;
    // The 300 words come to 2,289 bytes with single blanks between them. Two chunks of at most
    // 1,200 bytes that share about 150 cover roughly 2,250, so a third is needed.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "word" + std::to_string(i) + " ";
    auto added = add_knowledge_text(h.kb.db(), h.env, "Long", text, "assistant");
    ASSERT_TRUE(added.ok());
    ASSERT_EQ(added->chunk_count, 3);
    // `done` starts at 1, not 0: the event names the chunk about to be embedded. The total is
    // therefore known before the first embedding.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"knowledge:progress", R"({"done":1,"total":3})"},
        {"knowledge:progress", R"({"done":2,"total":3})"},
        {"knowledge:progress", R"({"done":3,"total":3})"},
    };
    EXPECT_EQ(h.sink->events, expected);
    // One embedder call for each chunk, with no extra call for the name or the whole text.
    EXPECT_EQ(h.embedder->texts.size(), 3u);
}

TEST(KnowledgeAddTest, RefusalsComeBeforeTheModelAndFailuresStoreNothing) {
    AddHarness h;
    auto blank = add_knowledge_text(h.kb.db(), h.env, "Title", " \n\t ", "assistant");
    EXPECT_EQ(blank.error(), make_app_error(codes::kValidation, "nothing to add - paste some text first"));
    // Scope names are matched with their case, so a capital letter is enough to be refused.
    auto scope = add_knowledge_text(h.kb.db(), h.env, "Title", "text", "Assistant");
    EXPECT_EQ(scope.error().message,
              "unknown source material repo 'Assistant' (expected 'assistant' or 'coach')");
    EXPECT_EQ(h.ensure_calls, 0);

    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "word" + std::to_string(i) + " ";
    // The text makes three chunks, so the failure comes after the first one has been embedded. The
    // counts at the end of the test show that this first vector was not kept.
    h.embedder->fail_on_call = 2;
    auto failed = add_knowledge_text(h.kb.db(), h.env, "Long", text, "assistant");
    EXPECT_EQ(failed.error(), make_app_error(codes::kInference, "embedding failed"));
    const struct {
        const char* cause;
        const char* why;
    } downloads[] = {
        {"download request failed: Failed to connect to 127.0.0.1 port 9",
         "the download site could not be reached"},
        {"download stream error: Connection reset by peer", "the download broke off"},
        {"download failed: 500", "the download was refused (download failed: 500)"},
    };
    // The first two causes are replaced by plain words, while a refusal by the server keeps its
    // cause in brackets because the status number is in it.
    for (const auto& d : downloads) {
        // The pointer is copied into the callback, which outlives this loop turn; the string
        // literal it points to lasts as long as the program. Replacing the callback also ends the
        // counting in `ensure_calls`.
        h.env.ensure_model = [cause = d.cause] { return Status(make_app_error_owned(codes::kApi, cause)); };
        auto no_model = add_knowledge_text(h.kb.db(), h.env, "Long", "text", "assistant");
        EXPECT_EQ(no_model.error(),
                  make_app_error_owned(
                      codes::kApi, std::string("Adding source material needs the embedding model (about 147 "
                                               "MB), which is downloaded the first time a source is added, "
                                               "and ") +
                                       d.why +
                                       ". Connect to the internet and add the source again: the download "
                                       "picks up where it stopped."));
    }
    // A failure that is not the download's is passed on as it is.
    h.env.ensure_model = [] { return Status(make_app_error(codes::kIo, "app data dir unavailable: none")); };
    EXPECT_EQ(add_knowledge_text(h.kb.db(), h.env, "Long", "text", "assistant").error(),
              make_app_error(codes::kIo, "app data dir unavailable: none"));
    // Both tables are checked because a source row and its vectors are stored separately; a failed
    // add must leave neither.
    EXPECT_EQ(h.sources(), 0);
    EXPECT_EQ(h.kb.count("SELECT COUNT(*) FROM vec_chunks"), 0);
}

TEST(KnowledgeAddTest, AnAddressIsFetchedAsTypedAndStoredUnderThePageTitle) {
    AddHarness h;
    for (int round = 0; round < 2; ++round) {
        // The blanks around the address are deliberate: they must reach the page reader and the
        // stored location unchanged.
        auto added = add_knowledge_url(h.kb.db(), h.env, " acme.example/pricing ", "assistant");
        ASSERT_TRUE(added.ok()) << added.error().message;
        EXPECT_EQ(added->name, "Pricing - Acme");
        EXPECT_EQ(added->kind, "url");
        EXPECT_EQ(added->location, " acme.example/pricing ");
    }
    EXPECT_EQ(h.pages_read, (std::vector<std::string>{" acme.example/pricing ", " acme.example/pricing "}));
    EXPECT_EQ(h.sources(), 2);  // the same page twice is two sources

    // From here on the reader returns an error, which the add must pass on with the same code and
    // message.
    h.page = make_app_error(codes::kValidation,
                            "intranet.local is on a local or private network, so it is not fetched");
    auto refused = add_knowledge_url(h.kb.db(), h.env, "http://intranet.local/", "coach");
    EXPECT_EQ(refused.error(), h.page.error());
    // The reader succeeds and gives a title, but a body of white space alone still makes no
    // source.
    h.page = FetchedPage{"Empty", " \n "};
    auto empty = add_knowledge_url(h.kb.db(), h.env, "https://empty.example/", "coach");
    EXPECT_EQ(empty.error(), make_app_error(codes::kValidation, "no content to index"));
    EXPECT_EQ(h.sources(), 2);
}

// The page fetcher itself behind the add, on a loopback site: the article becomes the source, and a
// robots.txt refusal stores nothing.
TEST(KnowledgeAddTest, ATypedAddressIsReadThroughThePageFetcher) {
    AddHarness h;
    testing::WebFixture site;
    site.page("/pricing", "<html><head><title>Acme pricing</title></head><body><article><p>" +
                              std::string(40, 'x') + " Acme pricing starts at ten dollars a seat.</p>" +
                              "</article></body></html>");
    // Replaces the scripted reader with the real fetcher. Loopback access is passed explicitly
    // because the test site runs on this machine.
    h.env.read_page = [](std::string_view address) {
        return fetch_page_text(address, AddressOrigin::typed_by_user, LoopbackFetchAccess::loopback());
    };
    auto added = add_knowledge_url(h.kb.db(), h.env, site.url("/pricing"), "assistant");
    ASSERT_TRUE(added.ok()) << added.error().message;
    EXPECT_EQ(added->name, "Acme pricing");
    EXPECT_EQ(added->kind, "url");

    // The same page was added a moment ago, so the refusal also shows that the robots.txt answer
    // of the first fetch is not reused for the second.
    site.set("/robots.txt", testing::WebFixture::reply(200, "User-agent: *\nDisallow: /", "text/plain"));
    auto refused = add_knowledge_url(h.kb.db(), h.env, site.url("/pricing"), "assistant");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("robots.txt"), std::string::npos) << refused.error().message;
    EXPECT_EQ(h.sources(), 1);
}

TEST(KnowledgeAddTest, FilesAreReadByTheirExtension) {
    AddHarness h;
    const auto& dir = h.kb.dir();
    // The capitals in these extensions check that the reader is chosen without regard to case,
    // while the stored name keeps the case of the file.
    write_file(dir / "Notes.MD", "# Notes\n\nMarkdown *stays* as written.");
    write_file(dir / "Brief.Markdown", "A brief.");
    testing::write_pdf(dir / "Report.PDF", "Quarterly revenue grew");
    // The price paragraph is split over two runs. They are joined with nothing between them, so
    // the blank in "Price list" comes from the first run; the outer blanks and the empty paragraph
    // vanish when the text is cut into words.
    testing::write_docx(
        dir / "plan.docx",
        "<w:p><w:r><w:t>Intro</w:t></w:r></w:p><w:p/>"
        "<w:p><w:r><w:t xml:space=\"preserve\">  Price </w:t></w:r><w:r><w:t>list  </w:t></w:r></w:p>");
    struct Case {
        std::string file, text_start;
    };
    // clang-format off
    const Case cases[] = {
        {"Notes.MD", "# Notes Markdown *stays* as written."},
        {"Brief.Markdown", "A brief."},
        {"Report.PDF", "Quarterly revenue grew"},
        {"plan.docx", "Intro Price list"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string path = (dir / c.file).string();
        auto added = add_knowledge_file(h.kb.db(), h.env, path, "assistant");
        ASSERT_TRUE(added.ok()) << c.file << ": " << added.error().message;
        EXPECT_EQ(added->name, c.file);
        EXPECT_EQ(added->kind, "file");
        EXPECT_EQ(added->location, path);
        // The last embedded text belongs to the file just added. Searching backwards from position
        // 0 can match at the start alone, so this is a "starts with" test. Line breaks have become
        // single blanks by then: "# Notes\n\nMarkdown" is embedded as "# Notes Markdown".
        EXPECT_EQ(h.embedder->texts.back().rfind(c.text_start, 0), 0u) << h.embedder->texts.back();
    }
}

// With no time left the read fails at once with the time-limit error, before any reader is started (the
// one named here does not exist, so starting it would fail otherwise); the same file with the default
// limit reads.
TEST(KnowledgeAddTest, APdfWithNoTimeLeftFailsBeforeReadingAndOneWithTimeReads) {
    AddHarness h;
    const auto path = h.kb.dir() / "slow.pdf";
    testing::write_pdf(path, "Quarterly revenue grew");
    auto hurried =
        read_pdf_text(path, PdfReadSettings{std::chrono::milliseconds(0), h.kb.dir() / "no-such-reader"});
    ASSERT_FALSE(hurried.ok());
    EXPECT_EQ(hurried.error().code, codes::kIo);
    EXPECT_EQ(hurried.error().message, "failed to read PDF: it takes longer than 0 seconds to read");
    auto read = read_pdf_text(path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_NE(read->find("Quarterly revenue grew"), std::string::npos);
}

// Each of these files is small, but poppler spends seconds inside its single page, where a check between
// pages never runs; the reader is killed at the limit, the add stores nothing and no process is left.
TEST(KnowledgeAddTest, APdfWhosePageTakesTooLongIsStoppedAtTheLimit) {
    AddHarness h;
    // A whole second, so the message below reads "1 seconds", and short enough to expire while the
    // page is still being worked on.
    h.env.pdf.time_limit = std::chrono::milliseconds(1000);
    struct Case {
        std::string file, bytes;
    };
    const Case cases[] = {
        {"bomb.pdf", testing::flate_bomb_pdf(1'300'000'000)},   // 8 MB that unpack to 1.3 GB of blanks
        {"nested.pdf", testing::nested_arrays_pdf(6'000'000)},  // arrays 6 million deep
    };
    for (const Case& c : cases) {
        const auto path = h.kb.dir() / c.file;
        write_file(path, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        auto added = add_knowledge_file(h.kb.db(), h.env, path.string(), "assistant");
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(added.ok()) << c.file;
        EXPECT_EQ(added.error().code, codes::kIo);
        EXPECT_EQ(added.error().message, "failed to read PDF: it takes longer than 1 seconds to read");
        // The lower bound rules out a reader that failed early for another reason. The upper one
        // leaves 1.5 seconds for stopping it, so an add may take up to 2.5 seconds in total.
        EXPECT_GE(took, h.env.pdf.time_limit) << c.file;
        EXPECT_LT(took, h.env.pdf.time_limit + std::chrono::milliseconds(1500)) << c.file;
        int status = 0;
        // waitpid answers 0 for a child that still runs and its id for one that ended but was not
        // collected. -1 with ECHILD therefore means that the reader was both stopped and reaped.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << c.file << ": a child process is left";
        EXPECT_EQ(errno, ECHILD);
    }
    // The failed read ends the add before embedding starts.
    EXPECT_TRUE(h.embedder->texts.empty());
    EXPECT_EQ(h.sources(), 0);
}

// A reader that crashes, quits, floods its output, is missing or may not be run is named in the PDF's
// failure.
TEST(KnowledgeAddTest, APdfReaderThatEndsBadlyIsAClearError) {
    testing::TempDir dir;
    const auto pdf = dir / "fine.pdf";
    testing::write_pdf(pdf, "Quarterly revenue grew");
    struct Case {
        std::string name, script, message_start;
    };
    // clang-format off
    const Case cases[] = {
        {"crashes", "kill -s SEGV $$", "failed to read PDF: the PDF reader stopped unexpectedly (signal 11)"},
        {"quits", "exit 7", "failed to read PDF: the PDF reader stopped unexpectedly (exit code 7)"},
        {"floods", "exec yes", "failed to read PDF: its text is larger than the 64 MiB limit"},
        {"missing", "", "failed to read PDF: the PDF reader " + (dir / "missing").string() + " is missing. "},
        // There, but not executable: said so, with how to mend it, never "missing".
        {"not-executable", "exit 0", "failed to read PDF: the PDF reader " + (dir / "not-executable").string() +
                                         " is there but may not be run: Permission denied (os error 13). Make "
                                         "it executable (chmod +x " + (dir / "not-executable").string() + ")"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto reader = dir / c.name;
        // An empty script means that no file is written, which is the "missing" case.
        if (!c.script.empty()) {
            // The shell signals itself with `$$`, so the reader process dies of the signal instead
            // of reporting a child's death. `exec` puts `yes` in the shell's own process, so
            // stopping the reader also stops the flood.
            write_file(reader, "#!/bin/sh\n" + c.script + "\n");
            // Without the execute bit the start fails with "Permission denied", error 13, although
            // the file can be read.
            std::filesystem::permissions(
                reader, c.name == "not-executable"
                            ? std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                            : std::filesystem::perms::owner_all);
        }
        // Ten seconds are far more than these scripts need, so the failure reported is the
        // script's own and not the time limit.
        auto read = read_pdf_text(pdf, PdfReadSettings{std::chrono::milliseconds(10000), reader});
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().code, codes::kIo) << c.name;
        EXPECT_EQ(read.error().message.rfind(c.message_start, 0), 0u)
            << c.name << ": " << read.error().message;
        int status = 0;
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << c.name << ": a child process is left";
    }
}

TEST(KnowledgeAddTest, UnreadableFilesFailWithTheirReadersMessage) {
    AddHarness h;
    const auto& dir = h.kb.dir();
    // E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that never comes.
    write_file(dir / "latin1.txt", "caf\xE9");
    write_file(dir / "broken.pdf", "%PDF-1.4 this is not really a pdf");
    write_file(dir / "broken.docx", "not a zip at all");
    // A sound zip without the document part, to tell a wrong archive from a broken one.
    testing::write_zip(dir / "nodoc.docx", {{"word/other.xml", "<x/>"}});
    // The text element is still open when the run is closed, so the XML parser must refuse it.
    testing::write_docx(dir / "badxml.docx", "<w:p><w:r><w:t>unclosed</w:r></w:p>");
    // One paragraph is empty and one is blank. The words in the table do not count as readable
    // text, since the reader does not collect them.
    testing::write_docx(dir / "empty.docx",
                        "<w:p/><w:p><w:r><w:t>  </w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>in "
                        "table</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
    write_file(dir / "blank.txt", "  \n ");
    // The expected messages stop after the prefix where the rest comes from the system or a
    // library. The first three files are never written: their names alone decide the refusal.
    // ".md" is refused because a leading dot makes a hidden file's name, not an extension.
    struct Case {
        std::string file;
        const char* code;
        std::string message_start;
    };
    // clang-format off
    const Case cases[] = {
        {"notes.rtf", codes::kValidation, "unsupported file - use PDF, DOCX, TXT or Markdown"},
        {"README", codes::kValidation, "unsupported file - use PDF, DOCX, TXT or Markdown"},
        {".md", codes::kValidation, "unsupported file - use PDF, DOCX, TXT or Markdown"},
        {"missing.txt", codes::kIo, "failed to read file: "},
        {"latin1.txt", codes::kIo, "failed to read file: stream did not contain valid UTF-8"},
        {"missing.pdf", codes::kIo, "failed to read PDF: "},
        {"broken.pdf", codes::kIo, "failed to read PDF: the file is damaged or is not a PDF"},
        {"missing.docx", codes::kIo, "failed to read docx: "},
        {"broken.docx", codes::kIo, "failed to parse docx: "},
        {"nodoc.docx", codes::kIo, "failed to parse docx: word/document.xml is missing"},
        {"badxml.docx", codes::kIo, "failed to parse docx: "},
        {"empty.docx", codes::kValidation, "no readable text found in the file"},
        {"blank.txt", codes::kValidation, "no readable text found in the file"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto failed = add_knowledge_file(h.kb.db(), h.env, (dir / c.file).string(), "assistant");
        ASSERT_FALSE(failed.ok()) << c.file;
        EXPECT_EQ(failed.error().code, c.code) << c.file;
        EXPECT_EQ(failed.error().message.rfind(c.message_start, 0), 0u)
            << c.file << ": " << failed.error().message;
    }
    EXPECT_EQ(h.sources(), 0);
}

TEST(KnowledgeAddTest, SpecialFilesAreRefusedAtOnceWithoutGrowingTheApp) {
    AddHarness h;
    // Measured before the first add, so the growth checked at the end covers all four readers
    // together.
    const std::uint64_t before = testing::resident_bytes();
    // clang-format off
    const std::pair<std::string, std::string> readers[] = {
        {"txt", "failed to read file: "}, {"md", "failed to read file: "},
        {"pdf", "failed to read PDF: "}, {"docx", "failed to read docx: "},
    };
    // clang-format on
    for (const auto& [extension, prefix] : readers) {
        // A folder for each extension keeps the four sets of special files apart.
        std::filesystem::create_directory(h.kb.dir() / extension);
        for (const auto& file : testing::make_special_files(h.kb.dir() / extension, extension)) {
            const auto started = std::chrono::steady_clock::now();
            auto refused = add_knowledge_file(h.kb.db(), h.env, file.path.string(), "assistant");
            // An add that waits on such a file for a while shows up here; one that reads on and on
            // shows up in the memory check below.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << file.path;
            ASSERT_FALSE(refused.ok()) << file.path;
            EXPECT_EQ(refused.error().code, codes::kIo);
            // The path is quoted in the message after the reader's usual prefix, so the user can
            // tell which file was refused and why.
            EXPECT_EQ(
                refused.error().message.rfind(prefix + "\"" + file.path.string() + "\" " + file.refusal, 0),
                0u)
                << refused.error().message;
        }
    }
    const std::uint64_t after = testing::resident_bytes();
    // The sizes are unsigned, so a plain subtraction would wrap to a huge number if memory had
    // shrunk; a drop counts as 0.
    EXPECT_LT(after > before ? after - before : 0, 256u * 1024 * 1024);
    EXPECT_EQ(h.sources(), 0);
}

TEST(DocumentTextTest, WordRunsCountInLinksAndInsertionsButNeverInDeletions) {
    testing::TempDir dir;
    testing::write_docx(
        dir / "tracked.docx",
        "<w:p><w:r><w:t>See </w:t></w:r><w:hyperlink><w:r><w:t>our site</w:t></w:r></w:hyperlink>"
        "<w:ins><w:r><w:t> "
        "now</w:t></w:r></w:ins><w:del><w:r><w:delText>never</w:delText><w:t>gone</w:t></w:r>"
        "</w:del><w:r><w:tab/><w:t>.</w:t><w:br/></w:r></w:p><w:p><w:r><w:t>Second</w:t></w:r></w:p>");
    auto text = read_docx_text(dir / "tracked.docx");
    ASSERT_TRUE(text.ok()) << text.error().message;
    // The runs join to "See " + "our site" + " now" + ".". A plain text element inside the
    // deletion is left out too, and the tab and the break add nothing. A line break ends each
    // paragraph.
    EXPECT_EQ(*text, "See our site now.\nSecond\n");
}

TEST(DocumentTextTest, DeeplyNestedLinksAreWalkedWithoutRecursion) {
    testing::TempDir dir;
    // A walk that called itself once a level would need 100,000 stack frames here and could
    // exhaust the stack.
    constexpr int kDepth = 100000;
    std::string body = "<w:p>";
    for (int i = 0; i < kDepth; ++i)
        body += i % 2 ? "<w:ins>" : "<w:hyperlink>";
    body += "<w:r><w:t>deep</w:t></w:r>";
    // Closing runs from the innermost element outwards, so an index has the same parity, and thus
    // the same tag, as when it was opened.
    for (int i = kDepth - 1; i >= 0; --i)
        body += i % 2 ? "</w:ins>" : "</w:hyperlink>";
    body += "</w:p>";
    testing::write_docx(dir / "deep.docx", body);
    auto text = read_docx_text(dir / "deep.docx");
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, "deep\n");
}

TEST(DocumentTextTest, NamesAndReadersComeFromTheLastComponent) {
    EXPECT_EQ(document_display_name("/home/u/Docs/Plan.docx"), "Plan.docx");
    // FF never occurs in UTF-8, so the name cannot be shown and the fallback is used; "/" has no
    // last component and gets the same one.
    EXPECT_EQ(document_display_name("/home/u/bad\xFF.txt"), "Document");
    EXPECT_EQ(document_display_name("/"), "Document");
    // The dot belongs to the folder, so the file has no extension.
    EXPECT_EQ(reader_for_path("/a.b/file"), std::nullopt);
    EXPECT_EQ(reader_for_path("/x/Brief.mar\u212Adown"),
              DocumentReader::plain_text);  // Kelvin sign lower-cases to k
    // What follows the last dot decides, so ".tar" is ignored.
    EXPECT_EQ(reader_for_path("/x/archive.tar.docx"), DocumentReader::docx);
}

}  // namespace
}  // namespace quorvel
