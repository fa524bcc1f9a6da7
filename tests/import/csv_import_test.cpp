// Reading an exported CSV file back: header, sidecar, date columns, the reader's errors, and the JSON form.
#include "core/utf8.h"
#include "import/csv_reader.h"
#include "import/imported_file.h"
#include "support/export_sidecar.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::kAccountExportSidecar;
using testing::TempDir;
using testing::write_file;

// Reads with DateLocale::Iso unless a test asks for another. The locale matters for dates written
// with slashes: Iso takes 03/04/2024 as 3 April, Us takes it as March 4.
Result<ImportedFile> read(const std::filesystem::path& path, DateLocale locale = DateLocale::Iso) {
    return read_export_file(path.string(), locale);
}

TEST(CsvImportTest, ReadsRowsAndRewritesDateColumnsByTheSidecar) {
    TempDir dir;
    auto path = dir / "export.csv";
    // The line endings are mixed on purpose. The blank line yields no row, while the line of three
    // commas is a record of four empty fields, so the file has three rows.
    write_file(path,
               "Id,Name,CloseDate,LastModifiedDate\n"
               "001,\"Acme, Inc.\",03/04/2024,2024-01-15T10:30:00.000+0000\r\n"
               "002,\"Say \"\"hi\"\"\",soon,\n"
               "\n"
               ",,,\n");
    // The reader finds the sidecar by name, as the data file's full name with ".meta.json" added.
    // Its field types are what mark CloseDate and LastModifiedDate as columns to rewrite.
    write_file(dir / "export.csv.meta.json", kAccountExportSidecar);

    auto iso = read(path);
    ASSERT_TRUE(iso.ok()) << iso.error().message;
    EXPECT_EQ(iso->format, "csv");
    EXPECT_EQ(iso->file_path, path.string());
    ASSERT_TRUE(iso->metadata);
    EXPECT_EQ(iso->metadata->object_name, "Account");
    EXPECT_EQ(iso->metadata->exported_at, 1700000000);
    EXPECT_EQ(iso->columns, (std::vector<std::string>{"Id", "Name", "CloseDate", "LastModifiedDate"}));
    ASSERT_EQ(iso->row_count, 3u);
    // The date-time loses its zero milliseconds and has +0000 written as Z. Id stays the text
    // "001", so its leading zeros survive.
    EXPECT_EQ(iso->rows[0], json({{"Id", "001"},
                                  {"Name", "Acme, Inc."},
                                  {"CloseDate", "2024-04-03"},
                                  {"LastModifiedDate", "2024-01-15T10:30:00Z"}}));
    EXPECT_EQ(iso->rows[1]["Name"], "Say \"hi\"");
    // A value that does not read as a date is kept as it stands and does not fail the file.
    EXPECT_EQ(iso->rows[1]["CloseDate"], "soon");
    // An empty field becomes null, not an empty text.
    EXPECT_TRUE(iso->rows[1]["LastModifiedDate"].is_null());
    // A record of empty fields is still a row, all null.
    EXPECT_EQ(
        iso->rows[2],
        json({{"Id", nullptr}, {"Name", nullptr}, {"CloseDate", nullptr}, {"LastModifiedDate", nullptr}}));

    // Same file and same sidecar: the locale alone turns 3 April into March 4.
    auto us = read(path, DateLocale::Us);
    ASSERT_TRUE(us.ok());
    EXPECT_EQ(us->rows[0]["CloseDate"], "2024-03-04");
}

TEST(CsvImportTest, DateTimesKeepTheirMillisecondsInTheCanonicalForm) {
    TempDir dir;
    auto path = dir / "stamps.csv";
    // The rows cover milliseconds that matter, milliseconds of zero, ones with leading zeros, and
    // a stamp with a space and no zone, which is read as UTC.
    write_file(path,
               "Id,LastModifiedDate\n"
               "1,2024-03-01T08:30:17.250+0000\n"
               "2,2024-03-01T08:30:17.000+0000\n"
               "3,2024-03-01T08:30:17.007Z\n"
               "4,2024-03-01 08:30:17\n");
    // The sidecar also describes columns this file does not have, such as CloseDate, and that does
    // no harm.
    write_file(dir / "stamps.csv.meta.json", kAccountExportSidecar);
    auto file = read(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_EQ(file->row_count, 4u);
    EXPECT_EQ(file->rows[0]["LastModifiedDate"], "2024-03-01T08:30:17.250Z");
    EXPECT_EQ(file->rows[1]["LastModifiedDate"], "2024-03-01T08:30:17Z");
    // The leading zeros must stay: .007 is seven milliseconds, and .7 would be seven hundred.
    EXPECT_EQ(file->rows[2]["LastModifiedDate"], "2024-03-01T08:30:17.007Z");
    EXPECT_EQ(file->rows[3]["LastModifiedDate"], "2024-03-01T08:30:17Z");
    // The answer written while reading says the same.
    auto text = read_export_file_text(path.string(), DateLocale::Iso);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // The strict handler makes the JSON library throw on text that is not UTF-8 and not replace it
    // silently.
    EXPECT_EQ(*text, write_imported_file(*file, nlohmann::json::error_handler_t::strict));
    // The two texts could agree on a wrong value, so the expected stamp is looked for as well.
    EXPECT_NE(text->find("\"2024-03-01T08:30:17.250Z\""), std::string::npos);
}

TEST(CsvImportTest, StripsOneByteOrderMarkSoTheFirstColumnKeepsItsName) {
    TempDir dir;
    auto path = dir / "bom.csv";
    // If the mark were left in, the first column would be called "\xEF\xBB\xBFId", and looking up
    // "Id" would find nothing.
    write_file(path, "\xEF\xBB\xBFId,Name\n001,Acme\n");
    auto file = read(path);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Id", "Name"}));
    EXPECT_EQ(file->rows[0]["Id"], "001");

    // Only one mark goes; a second one is data.
    write_file(path, "\xEF\xBB\xBF\xEF\xBB\xBFId\n1\n");
    auto twice = read(path);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice->columns[0], "\xEF\xBB\xBFId");

    // A file of nothing but the mark reads like an empty one: no columns and no error.
    write_file(path, "\xEF\xBB\xBF");
    auto only_mark = read(path);
    ASSERT_TRUE(only_mark.ok());
    EXPECT_TRUE(only_mark->columns.empty());
}

TEST(CsvImportTest, FailsOnRecordsOfTheWrongLengthNamingLineAndByte) {
    TempDir dir;
    auto path = dir / "bad.csv";
    write_file(path, "Id,Name\n001,Acme\n002,Beta,extra\n");
    auto file = read(path);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().code, "IO_ERROR");
    EXPECT_EQ(file.error().message,
              "csv row failed: CSV error: record 2 (line: 3, byte: 17): found record with 3 fields, but the "
              "previous record has 2 fields");
}

// A file saved in another encoding (Windows-1252 and the like) is refused in words that say what to do,
// naming the line of the first byte that is not UTF-8.
TEST(CsvImportTest, TextThatIsNotUtf8IsRefusedNamingItsLine) {
    TempDir dir;
    auto path = dir / "bad.csv";
    const std::string advice = ". Save it as \"CSV UTF-8\" in your spreadsheet program and read it again.";
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Id,Name\n001,\xFF\xFE\n", "csv row failed: \"bad.csv\" is not UTF-8 text (line 2, column 2: record 1 at byte 8)"},
        {"Id,Name\n001,M\xFCller\n", "csv row failed: \"bad.csv\" is not UTF-8 text (line 2, column 2: record 1 at byte 8)"},
        {"Id,Note\n1,\"first\nsecond\r\nM\xFCller\"\n", "csv row failed: \"bad.csv\" is not UTF-8 text (line 4, column 2: record 1 at byte 8)"},
        {"Id,\xC3\n", "Failed to read csv headers: \"bad.csv\" is not UTF-8 text (line 1, column 2: record 0 at byte 0)"},
    };
    // clang-format on
    for (const auto& [content, message] : cases) {
        write_file(path, content);
        auto file = read(path);
        ASSERT_FALSE(file.ok()) << content;
        EXPECT_EQ(file.error().code, "IO_ERROR");
        EXPECT_EQ(file.error().message, message + advice);
    }
}

// An opening quote without its closing one would take the rest of the file into one value; the read
// fails instead, naming the line the quoted field starts on.
TEST(CsvImportTest, AnUnclosedQuoteFailsNamingTheLineItOpensOn) {
    TempDir dir;
    auto path = dir / "open.csv";
    const std::string rest = " has no closing quote, so the rest of the file would read as one value";
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Id,Name\n001,\"abc\n002,b", "csv row failed: CSV error: record 1 (line: 2, byte: 8): the quoted field that starts on line 2"},
        {"Id,Note,Name\n1,\"a\nb\",\"open\n2,c,d\n", "csv row failed: CSV error: record 1 (line: 2, byte: 13): the quoted field that starts on line 3"},
        {"Id,Name\n1,\"a \"\"quoted\"\" word\n", "csv row failed: CSV error: record 1 (line: 2, byte: 8): the quoted field that starts on line 2"},
        {"\"Id,Name\n1,2\n", "Failed to read csv headers: CSV error: record 0 (line: 1, byte: 0): the quoted field that starts on line 1"},
        {"Id;Name\n1;\"x;y", "csv row failed: CSV error: record 1 (line: 2, byte: 8): the quoted field that starts on line 2"},
    };
    // clang-format on
    for (const auto& [content, message] : cases) {
        write_file(path, content);
        auto file = read(path);
        ASSERT_FALSE(file.ok()) << content;
        EXPECT_EQ(file.error().code, "IO_ERROR");
        EXPECT_EQ(file.error().message, message + rest);
    }
}

TEST(CsvImportTest, ParsesQuotingLineEndingsAndEmptyInput) {
    // Reads a text to its end and returns the records. next_record() answers true with a record,
    // false at the end of the text, or an error.
    auto parse_all = [](std::string_view text) {
        auto reader = CsvReader::from_memory(text);
        std::vector<std::vector<std::string>> out;
        std::vector<std::string> fields;
        while (true) {
            auto more = reader->next_record(fields);
            EXPECT_TRUE(more.ok()) << more.error().message;
            // Stopping on an error as well keeps a failing reader from looping here for ever.
            if (!more.ok() || !*more) break;
            out.push_back(fields);
        }
        return out;
    };
    using Rows = std::vector<std::vector<std::string>>;
    // A CRLF, a lone CR, an LF and the end of the text each end a record, so the last line needs
    // no line break.
    EXPECT_EQ(parse_all("a,b\r\n1,2\r3,4"), (Rows{{"a", "b"}, {"1", "2"}, {"3", "4"}}));
    // A line holding just two quotes is a record with one empty field, while blank lines are
    // skipped. A line break inside quotes belongs to the value.
    EXPECT_EQ(parse_all("a\n\"\"\n\n\r\n\"x\ny\"\n"), (Rows{{"a"}, {""}, {"x\ny"}}));
    // Text after a closing quote is joined to the value, so "ab"cd reads as abcd. A quote that
    // does not open the field is an ordinary character, and the space before it is kept.
    EXPECT_EQ(parse_all("a,b\n\"ab\"cd, x\"y\n"), (Rows{{"a", "b"}, {"abcd", " x\"y"}}));
    EXPECT_EQ(parse_all(""), Rows{});
    // The text ends inside the quotes, which is an error even when it is the only field.
    auto unclosed = CsvReader::from_memory("\"unterminated");
    std::vector<std::string> fields;
    EXPECT_FALSE(unclosed->next_record(fields).ok());

    TempDir dir;
    write_file(dir / "empty.csv", "");
    // An empty file is a success without columns or rows, so callers must not take a header for
    // granted.
    auto empty = read(dir / "empty.csv");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->columns.empty());
    EXPECT_EQ(empty->row_count, 0u);
}

// A reader told to let records differ hands each one over as long as it is; one that is not told still
// refuses the first record of another length.
TEST(CsvImportTest, RaggedRecordsReadOnlyWhenAllowed) {
    // The text holds records of 1, 3, 1, 5 and 2 fields, and a blank line that is skipped in both
    // modes. Its first line has no delimiter in it, so the comma is used.
    const std::string text = "Title\n\na,b,c\n1\n,,,,\n\"x\r\ny\",2\n";
    auto reader = CsvReader::from_memory(text);
    // Must be called before reading starts, as otherwise the second record, three fields after
    // one, is refused.
    reader->allow_ragged_records();
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> fields;
    for (;;) {
        auto more = reader->next_record(fields);
        ASSERT_TRUE(more.ok()) << more.error().message;
        if (!*more) break;
        rows.push_back(fields);
    }
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"Title"}, {"a", "b", "c"}, {"1"}, {"", "", "", "", ""}, {"x\r\ny", "2"}}));

    auto strict = CsvReader::from_memory(text);
    // The first record sets the length that the following ones are held to: one field, "Title".
    ASSERT_TRUE(*strict->next_record(fields));
    auto refused = strict->next_record(fields);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(
        refused.error().message.find("found record with 3 fields, but the previous record has 1 fields"),
        std::string::npos)
        << refused.error().message;
}

// A file is read in chunks: quotes, doubled quotes and line endings that straddle a chunk's end read as
// they do anywhere else, and an error still names the right line.
TEST(CsvImportTest, RecordsAcrossChunkBoundariesReadWhole) {
    TempDir dir;
    // The values hold each character that makes a field need quotes, plus an empty value and one
    // made of quotes alone.
    const std::vector<std::string> kinds = {"plain", "say \"hi\"", "a,\r\nb", "", "\"\""};
    std::string text = "A,B,C\r\n";
    std::vector<std::vector<std::string>> expected;
    // Counts the lines finished so far; the header is the first. It is kept alongside the text so
    // that the line named in the last error can be checked against it.
    std::uint64_t lines = 1;
    // 300 KiB covers several of the reader's 64 KiB chunks.
    for (size_t r = 0; text.size() < (300u << 10); ++r) {
        std::vector<std::string> row;
        for (size_t c = 0; c < 3; ++c) {
            // Up to six x's are added, depending on the row, so the rows differ in length and the
            // chunk ends fall at changing places within a record.
            std::string value = kinds[(r + c) % kinds.size()] + std::string(r % 7, 'x');
            // Builds the quoted form by doubling each quote: say "hi" becomes "say ""hi""", with
            // the closing quote added two statements further down.
            std::string quoted = "\"";
            for (char ch : value)
                quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            // A value goes without quotes only if it has nothing that needs them, and then only at
            // every other position, so the same kind of text appears in both forms.
            const bool plain = (r + c) % 2 == 1 && value.find_first_of(",\"\r\n") == std::string::npos;
            text += (c > 0 ? "," : "") + (plain ? value : quoted + "\"");
            // Just LF is counted: the one kind of value with a line break holds a CRLF, which is a
            // single line. Counting the CR too would put the expected line too high.
            lines += static_cast<std::uint64_t>(std::count(value.begin(), value.end(), '\n'));
            row.push_back(std::move(value));
        }
        // The three line endings take turns, and each adds exactly one line, whichever it is.
        text += r % 3 == 0 ? "\r\n" : (r % 3 == 1 ? "\n" : "\r");
        ++lines;
        expected.push_back(std::move(row));
    }
    // One field where three are expected: the reader has to fail on this last record, on the line
    // after the counted ones.
    write_file(dir / "chunks.csv", text + "short\n");
    auto reader = CsvReader::open(dir / "chunks.csv");
    ASSERT_TRUE(reader.ok());
    std::vector<std::string> fields;
    // Passes over the header, which is not in the expected rows.
    ASSERT_TRUE(*(*reader)->next_record(fields));
    for (const auto& row : expected) {
        auto more = (*reader)->next_record(fields);
        ASSERT_TRUE(more.ok() && *more) << (more.ok() ? "ended early" : more.error().message);
        // ASSERT stops at the first record that differs, since thousands of later ones might be
        // wrong for the same reason.
        ASSERT_EQ(fields, row);
    }
    // The line number must still be right after lines ended in three ways, line breaks inside
    // quotes and several chunks.
    auto last = (*reader)->next_record(fields);
    ASSERT_FALSE(last.ok());
    EXPECT_NE(last.error().message.find("(line: " + std::to_string(lines + 1) + ","), std::string::npos)
        << last.error().message;
}

// What Excel writes in a comma-decimal locale (semicolons) and as "Unicode text" (tabs) reads as the
// header line shows: the candidate found most often outside quotes separates the columns.
TEST(CsvDelimiterTest, TheHeaderLineDecidesTheDelimiter) {
    using Rows = std::vector<std::vector<std::string>>;
    // A text with the delimiter its header line should give and the records that follow from it.
    // "Id,Name,Notes;Extra" has two commas against one semicolon, so the semicolon is part of a
    // name. In "\"Id;Code\",Name" the semicolon is inside quotes and does not count. Blank lines
    // before the header are passed over, and without a candidate the comma is used.
    struct Case {
        std::string text;
        char delimiter;
        Rows rows;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"Id;Name;Amount\r\n001;\"Acme; Inc\";1234,5\r\n", ';', {{"Id", "Name", "Amount"}, {"001", "Acme; Inc", "1234,5"}}},
        {"Id\tName\n1\tA,B;C\n", '\t', {{"Id", "Name"}, {"1", "A,B;C"}}},
        {"Id,Name,Notes;Extra\n1,a,b\n", ',', {{"Id", "Name", "Notes;Extra"}, {"1", "a", "b"}}},
        {"Id;Name, first;Phone\n1;Smith, Ann;555\n", ';', {{"Id", "Name, first", "Phone"}, {"1", "Smith, Ann", "555"}}},
        {"\"Id;Code\",Name\n1,x\n", ',', {{"Id;Code", "Name"}, {"1", "x"}}},
        {"\"a,\"\"b,\";\"c\"\n1;2\n", ';', {{"a,\"b,", "c"}, {"1", "2"}}},
        {"\n\r\nId;Name\n1;2\n", ';', {{"Id", "Name"}, {"1", "2"}}},
        {"Name\nAcme\n", ',', {{"Name"}, {"Acme"}}},
        {"", ',', {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto reader = CsvReader::from_memory(c.text);
        Rows rows;
        std::vector<std::string> fields;
        while (true) {
            auto more = reader->next_record(fields);
            ASSERT_TRUE(more.ok()) << c.text << ": " << more.error().message;
            if (!*more) break;
            rows.push_back(fields);
        }
        // Asked after the whole text has been read, and for the empty text as well, where the
        // answer is still the comma.
        EXPECT_EQ(reader->delimiter(), c.delimiter) << c.text;
        EXPECT_EQ(rows, c.rows) << c.text;
    }

    // A header line wider than the reader's buffer is seen whole.
    TempDir dir;
    // Thirty thousand names make a header of about 259,000 bytes, far more than one 64 KiB chunk.
    // The delimiter cannot be settled from the first chunk's worth without seeing the rest of the
    // line.
    std::string wide;
    for (int i = 0; i < 30000; ++i)
        wide += "Col" + std::to_string(i) + (i + 1 < 30000 ? ";" : "\n");
    // 29,999 semicolons separate 30,000 empty fields, which matches the header.
    write_file(dir / "wide.csv", wide + std::string(29999, ';') + "\n");
    auto opened = CsvReader::open(dir / "wide.csv");
    ASSERT_TRUE(opened.ok());
    std::vector<std::string> fields;
    ASSERT_TRUE(*(*opened)->next_record(fields));
    EXPECT_EQ(fields.size(), 30000u);
    auto data = (*opened)->next_record(fields);
    ASSERT_TRUE(data.ok()) << data.error().message;
    EXPECT_EQ(fields.size(), 30000u);
    EXPECT_EQ((*opened)->delimiter(), ';');
}

// When two candidates are tied the reader cannot tell, and says what it found; a record of the wrong
// length names the delimiter it was split by.
TEST(CsvDelimiterTest, AnUnclearOrMismatchedDelimiterIsSaid) {
    // In the second case commas and semicolons tie at two each, and the single tab is listed too
    // although it is not in the running. In the last two the header is clear but a row does not
    // fit it, so the message ends by naming the delimiter. The same failure in a comma file,
    // tested further up, has no such ending.
    TempDir dir;
    const std::string advice = ". Save it as \"CSV UTF-8\" in your spreadsheet program and read it again.";
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Id,Name;Phone\n1,2\n", "Failed to read csv headers: the header line of \"tie.csv\" has 1 comma and 1 semicolon outside quotes, so it does not show which one separates the columns" + advice},
        {"A,B;C\tD,E;F\n1\n", "Failed to read csv headers: the header line of \"tie.csv\" has 2 commas, 2 semicolons and 1 tab outside quotes, so it does not show which one separates the columns" + advice},
        {"Id;Name\n001,Acme\n", "csv row failed: CSV error: record 1 (line: 2, byte: 8): found record with 1 fields, but the previous record has 2 fields (the header line separates its columns with semicolons)"},
        {"Id\tName\n001\tAcme\tx\n", "csv row failed: CSV error: record 1 (line: 2, byte: 8): found record with 3 fields, but the previous record has 2 fields (the header line separates its columns with tabs)"},
    };
    // clang-format on
    for (const auto& [content, message] : cases) {
        write_file(dir / "tie.csv", content);
        auto file = read(dir / "tie.csv");
        ASSERT_FALSE(file.ok()) << content;
        EXPECT_EQ(file.error().code, "IO_ERROR");
        EXPECT_EQ(file.error().message, message);
    }

    // A semicolon file with its sidecar reads as the comma file does, date columns included.
    write_file(dir / "semi.csv", "Id;Name;CloseDate\r\n001;\"Acme; Inc\";03/04/2024\r\n002;;\r\n");
    write_file(dir / "semi.csv.meta.json", kAccountExportSidecar);
    auto semi = read(dir / "semi.csv");
    ASSERT_TRUE(semi.ok()) << semi.error().message;
    EXPECT_EQ(semi->columns, (std::vector<std::string>{"Id", "Name", "CloseDate"}));
    ASSERT_EQ(semi->row_count, 2u);
    EXPECT_EQ(semi->rows[0], json({{"Id", "001"}, {"Name", "Acme; Inc"}, {"CloseDate", "2024-04-03"}}));
    // "002;;" has the right number of fields, so its two empty ones become null and the row is
    // kept.
    EXPECT_EQ(semi->rows[1], json({{"Id", "002"}, {"Name", nullptr}, {"CloseDate", nullptr}}));
}

// The UTF-16 bytes of UTF-8 `text`, behind the byte-order mark of the chosen order.
std::string utf16_file_bytes(std::string_view text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    // Appends one 16-bit unit, as two bytes in the chosen order.
    auto put = [&](char32_t unit) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += little ? low : high;
        out += little ? high : low;
    };
    // The loop has no step of its own: utf8_next() moves pos past the character it returns.
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = utf8_next(text, pos);
        // A character above U+FFFF does not fit in one unit and is written as a pair. For U+1F680,
        // 0x1F680 - 0x10000 is 0xF680; its upper bits, 0x3D, give D83D and its lower ten, 0x280,
        // give DE80.
        if (cp < 0x10000) {
            put(cp);
        } else {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// "Unicode text" and UTF-16 CSV files read as their UTF-8 twin does, the mark no part of the header, in
// either byte order, also where a pair of units straddles the reader's chunks.
TEST(CsvUtf16Test, ReadsAsTheUtf8TextItHolds) {
    TempDir dir;
    // A long run of pairs (four bytes each) that starts two bytes past a multiple of four splits a pair at
    // every 64 KiB boundary it covers: the mark, "A\tB\tC\n" and "002\t" come before it.
    std::string rockets;
    // 50,000 pairs are 200,000 bytes, which take in the boundaries at 64, 128 and 192 KiB.
    for (int i = 0; i < 50000; ++i)
        rockets += "\xF0\x9F\x9A\x80";
    // The numbers are the mark, the six units of the header and the four units of "002\t", at two
    // bytes a unit: 22 bytes. They are written by hand, so whoever changes the text in front of
    // the run must change them too, or the pairs may fall evenly between chunks and the case would
    // test nothing.
    static_assert((2 + 12 + 8) % 4 == 2);
    // The run is followed by two more non-ASCII characters, so a pair read wrongly at a boundary
    // would also show in what comes after it.
    const std::string long_row = "002\t" + rockets + "\t\xC3\xBC\xE5\x90\x8D\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tabs",
         "Id\tStadt\tName\r\n001\tZ\xC3\xBCrich\t\"\xE5\x90\x8D \xF0\x9F\x9A\x80\"\r\n002\t\"a\tb\"\t\r\n"},
        {"commas", "Id,Name\n1,\"Acme, Inc.\"\n"},
        {"pair across chunks", "A\tB\tC\n" + long_row + "003\tz\t\n"},
    };
    for (const auto& [what, text] : cases) {
        write_file(dir / "utf8.csv", text);
        // The UTF-8 reading is the standard for both byte orders, so no expected rows are written
        // out here.
        auto expected = read(dir / "utf8.csv");
        ASSERT_TRUE(expected.ok()) << what;
        for (bool little : {true, false}) {
            const auto path = dir / (little ? "le.csv" : "be.csv");
            write_file(path, utf16_file_bytes(text, little));
            auto file = read(path);
            ASSERT_TRUE(file.ok()) << what << ": " << file.error().message;
            EXPECT_EQ(file->columns, expected->columns) << what;
            EXPECT_EQ(file->rows, expected->rows) << what;
        }
    }
    // A half of a pair alone, or half a unit at the end, is no text.
    const std::string advice = ". Save it as \"CSV UTF-8\" in your spreadsheet program and read it again.";
    // The bytes 00 D8 are the unit D800 in little-endian order, the first half of a pair with no
    // second half after it. They need an explicit length because the first one is NUL. substr(2)
    // takes the mark off the added line break, as a mark belongs at the start of the file alone.
    std::string lone =
        utf16_file_bytes("Id\nx", true) + std::string("\x00\xD8", 2) + utf16_file_bytes("\n", true).substr(2);
    // One extra byte leaves the file with half a unit at its end.
    std::string odd = utf16_file_bytes("Id,N\n1,2\n3,", true) + "4";
    // The byte positions count the text as UTF-8 and not the file's own bytes: "Id\n" is 3 bytes
    // there, so record 1 is said to start at byte 3, although in the file it starts at byte 8.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {lone, "csv row failed: \"bad.csv\" is not valid UTF-16 text (line 2, column 1: record 1 at byte 3)"},
        {odd, "csv row failed: \"bad.csv\" is not valid UTF-16 text (line 3, column 2: record 2 at byte 9)"},
    };
    for (const auto& [bytes, message] : bad) {
        write_file(dir / "bad.csv", bytes);
        auto file = read(dir / "bad.csv");
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error().message, message + advice);
    }
}

TEST(CsvImportTest, MalformedSidecarsGiveNoMetadataAndNoDateRewrite) {
    TempDir dir;
    auto path = dir / "data.csv";
    write_file(path, "CloseDate\n03/04/2024\n");
    const std::string good = kAccountExportSidecar;
    // clang-format off
    const std::string cases[] = {
        R"({"connection_name":"P","object_name":"A","soql":"S","exported_at":1,"record_count":1})",
        R"({"connection_name":"P","object_name":"A","soql":"S","exported_at":1.7e9,"record_count":1,"field_types":{"CloseDate":"date"}})",
        R"({"connection_name":"P","object_name":"A","soql":"S","exported_at":1,"record_count":-1,"field_types":{"CloseDate":"date"}})",
        R"({"connection_name":"P","object_name":"A","soql":"S","exported_at":1,"exported_at":2,"record_count":1,"field_types":{"CloseDate":"date"}})",
        R"({"connection_name":"P","object_name":"A","soql":"S","exported_at":1,"record_count":1,"field_types":{"CloseDate":"date"}} x)",
        R"({"connection_name":"P","object_name":"A","soql":"S","exported_at":1,"record_count":1,"field_types":{"CloseDate":5}})",
        R"({"connection_name":"P","object_name":"A","soql":"S","exported_at":9223372036854775808,"record_count":1,"field_types":{}})",
        "{\"connection_name\":\"\xFF\",\"object_name\":\"A\",\"soql\":\"S\",\"exported_at\":1,\"record_" "count\":1,\"field_types\":{}}",
        "not json",
        "",
    };
    // clang-format on
    for (const auto& sidecar : cases) {
        write_file(dir / "data.csv.meta.json", sidecar);
        auto file = read(path);
        // A bad sidecar does not fail the read. The file comes back without metadata, and its
        // dates stay as written, since nothing says which columns hold dates.
        ASSERT_TRUE(file.ok()) << sidecar;
        EXPECT_FALSE(file->metadata) << sidecar;
        EXPECT_EQ(file->rows[0]["CloseDate"], "03/04/2024") << sidecar;
    }
    // Unknown members are ignored, and white space may follow the object.
    write_file(
        dir / "data.csv.meta.json",
        R"({"extra":[1,2],"connection_name":"P","object_name":"A","soql":"S","exported_at":-5,"record_count":18446744073709551615,"field_types":{"CloseDate":"date"}}  )"
        "\n");
    auto file = read(path);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->metadata);
    // A time before 1970 is allowed, unlike a negative record count.
    EXPECT_EQ(file->metadata->exported_at, -5);
    // The largest unsigned 64-bit number, which must arrive without passing through a signed or
    // floating type.
    EXPECT_EQ(file->metadata->record_count, 18446744073709551615ull);
    EXPECT_EQ(file->rows[0]["CloseDate"], "2024-04-03");
}

TEST(CsvImportTest, RepeatedColumnsKeepTheRightHandValue) {
    TempDir dir;
    auto path = dir / "phones.csv";
    write_file(path, "Phone,Name,Phone\n111,Acme,222\n");
    auto file = read(path);
    ASSERT_TRUE(file.ok());
    // The column list keeps both Phone columns, but a row is an object with one member for each
    // name, so the later value, 222, takes the place of 111.
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Phone", "Name", "Phone"}));
    EXPECT_EQ(file->rows[0], json({{"Name", "Acme"}, {"Phone", "222"}}));
}

// A column that a later one of the same name hides is said, by position and name, in the answer of both
// the tree and the text path; a file without one has no such member.
TEST(CsvImportTest, RepeatedColumnsAreListedAsIgnored) {
    TempDir dir;
    auto path = dir / "repeats.csv";
    // The columns are numbered from 0. Phone stands at 0, 2 and 6, Name at 1 and 4, and the empty
    // name at 3 and 5, so the values kept are 3, b and y. An empty name repeats like any other.
    write_file(path, "Phone;Name;Phone;;Name;;Phone\n1;a;2;x;b;y;3\n");
    auto file = read(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file->rows[0], json({{"Phone", "3"}, {"Name", "b"}, {"", "y"}}));
    // Copied into tuples so the whole list can be compared at once.
    std::vector<std::tuple<std::uint64_t, std::string, std::uint64_t>> ignored;
    for (const IgnoredColumn& column : file->ignored_columns)
        ignored.emplace_back(column.index, column.name, column.kept_index);
    // Column 2 points to 6 just as column 0 does: kept_index names the column whose value
    // survives, not the next one of that name.
    EXPECT_EQ(ignored, (decltype(ignored){{0, "Phone", 6}, {1, "Name", 4}, {2, "Phone", 6}, {3, "", 5}}));

    const std::string text = serialize_imported_file(*file);
    // The list is the last member of the answer, right after the path. The path is dumped as JSON
    // so that backslashes in it are escaped the same way.
    const std::string tail =
        R"("file_path":)" + json(path.string()).dump() +
        R"(,"ignored_columns":[{"index":0,"name":"Phone","kept_index":6},{"index":1,"name":"Name","kept_index":4},)"
        R"({"index":2,"name":"Phone","kept_index":6},{"index":3,"name":"","kept_index":5}]})";
    EXPECT_TRUE(text.ends_with(tail)) << text;
    auto streamed = read_export_file_text(path.string(), DateLocale::Iso);
    ASSERT_TRUE(streamed.ok());
    EXPECT_EQ(*streamed, text);
    // Three ways of writing the answer must give the same bytes: from the rows, while reading, and
    // through the JSON tree.
    EXPECT_EQ(imported_file_to_json(*file).dump(), text);

    // Names are compared with case, so "Name" and "name" are two columns and neither hides the
    // other.
    write_file(path, "Id,Name,name\n1,a,b\n");
    auto distinct = read(path);
    ASSERT_TRUE(distinct.ok());
    EXPECT_TRUE(distinct->ignored_columns.empty());
    EXPECT_EQ(serialize_imported_file(*distinct).find("ignored_columns"), std::string::npos);
    EXPECT_EQ(*read_export_file_text(path.string(), DateLocale::Iso), serialize_imported_file(*distinct));
}

TEST(CsvImportTest, HeaderNamesWithNulBytesOrNothingReadBackAsWritten) {
    // The names are the file's, whatever they hold: the review skips those that name no field.
    TempDir dir;
    auto path = dir / "odd.csv";
    // The length is given because the text contains a NUL, at which a plain C string would end. It
    // counts 9 bytes of header and 8 of data.
    write_file(path, std::string("a,\0b,,\"\"\nx,y,z,w\n", 17));
    auto file = read(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    // A name left out and a name written as two quotes both read as the empty name.
    EXPECT_EQ(file->columns, (std::vector<std::string>{"a", std::string("\0b", 2), "", ""}));
    // The last two columns share the empty name, so w takes the place of z.
    EXPECT_EQ(file->rows[0], json({{"a", "x"}, {std::string("\0b", 2), "y"}, {"", "w"}}));
    const std::string text = serialize_imported_file(*file);
    EXPECT_NE(text.find(R"("columns":["a","\u0000b","",""])"), std::string::npos) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST(ImportPathTest, ChoosesTheReaderByExtensionInAnyCase) {
    TempDir dir;
    // None of the paths refused here exists, and still the error is about the kind of file: the
    // extension is checked before the file is looked for.
    auto unsupported = read_export_file("report.xlsm", DateLocale::Iso);
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(unsupported.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(unsupported.error().message,
              "Quorvel reads .csv, .xlsx files; this one is neither: report.xlsm");
    for (const char* name : {"a.xls", "a.ods", "a.txt", "noext"}) {
        auto r = read_export_file(name, DateLocale::Iso);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, "VALIDATION_ERROR") << name;
    }

    write_file(dir / "data.Csv", "A\n1\n");
    auto mixed = read(dir / "data.Csv");
    ASSERT_TRUE(mixed.ok());
    // The format is reported in lower case whatever the file name looks like.
    EXPECT_EQ(mixed->format, "csv");

    // Failures in words a person can act on, each with the code it always had.
    std::filesystem::create_directory(dir / "folder.csv");
    // Holds plain CSV under an .xlsx name. The extension chooses the reader and the content does
    // not change that choice, so the workbook reader gets it and refuses it.
    write_file(dir / "renamed.xlsx", "Id,Name\n1,Acme\n");
    struct Case {
        std::string path;
        std::string message;
    };
    // Joining an empty name leaves the path ending in a separator, so the file names can be added
    // to it as text and match the messages exactly.
    const std::string base = (dir / "").string();
    // clang-format off
    const Case cases[] = {
        {base + "missing.csv",  "No file at " + base + "missing.csv"},
        {base + "missing.xlsx", "No file at " + base + "missing.xlsx"},
        {base + "folder.csv",   base + "folder.csv is a folder"},
        {base + "renamed.xlsx", "This file is not an .xlsx workbook"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto refused = read_export_file(c.path, DateLocale::Iso);
        ASSERT_FALSE(refused.ok()) << c.path;
        // These paths have a supported extension, so the failure is an IO_ERROR and no longer a
        // VALIDATION_ERROR.
        EXPECT_EQ(refused.error().code, "IO_ERROR") << c.path;
        EXPECT_EQ(refused.error().message, c.message);
    }
}

TEST(ImportJsonTest, WritesTheCompactRecordInDeclarationOrder) {
    ImportedFile file;
    ExportMetadata meta;
    meta.connection_name = "Prod";
    meta.object_name = "Account";
    meta.soql = "SELECT Id FROM Account";
    meta.exported_at = 1700000000;
    meta.record_count = 1;
    // Zeta is given first here but comes out after Amount, because field_types is written sorted
    // by name. The same goes for the members of a row, while "columns" keeps the file's order.
    meta.field_types = {{"Zeta", "string"}, {"Amount", "currency"}};
    file.metadata = meta;
    file.columns = {"Zeta", "Amount"};
    // Must come out as 3.0, not 3, so a decimal number keeps its form.
    file.rows.push_back(json({{"Zeta", "z"}, {"Amount", 3.0}}));
    file.row_count = 1;
    file.format = "xlsx";
    file.file_path = "C:\\x.xlsx";
    // There are no ignored columns in this file, so the text ends with the path and has no member
    // for them.
    EXPECT_EQ(
        serialize_imported_file(file),
        R"({"metadata":{"connection_name":"Prod","object_name":"Account","soql":"SELECT Id FROM Account",)"
        R"("exported_at":1700000000,"record_count":1,"field_types":{"Amount":"currency","Zeta":"string"}},)"
        R"("columns":["Zeta","Amount"],"rows":[{"Amount":3.0,"Zeta":"z"}],"row_count":1,"format":"xlsx",)"
        R"("file_path":"C:\\x.xlsx"})");
    // Without a sidecar the member is still written, as null, so a caller can count on finding it
    // first in the answer.
    file.metadata.reset();
    EXPECT_EQ(serialize_imported_file(file).rfind(R"({"metadata":null,"columns")", 0), 0u);
}

TEST(ImportLimitsTest, ATooLargeFileFailsClearlyInsteadOfExhaustingMemory) {
    TempDir dir;
    auto path = dir / "wide.csv";
    // Three rows of four fields are 12 values against a limit of 8. All of them are empty, so the
    // limit looks at how many values there are and not at how much text they hold.
    write_file(path, "a,b,c,d\n,,,\n,,,\n,,,\n");
    ImportReadOptions options;
    options.max_values = 8;
    auto file = read_export_file(path.string(), DateLocale::Iso, options);
    ASSERT_FALSE(file.ok());
    // The file itself can be read, so this is a VALIDATION_ERROR and not an IO_ERROR.
    EXPECT_EQ(file.error().code, "VALIDATION_ERROR");
    EXPECT_NE(file.error().message.find("too large"), std::string::npos);
}

// The answer written while the file is read is the text of the answer built from rows, or the same
// failure.
TEST(ImportTextTest, WritingWhileReadingGivesTheTextOfTheRows) {
    // The inputs mix good files with ones that fail in the header, fail in a row or have no rows,
    // because both ways must also agree on how they fail.
    TempDir dir;
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quoting.csv", "Id,Name,Note\n001,\"Acme, \"\"Ltd\"\"\",\"a\nb\r\nc\"\n002,,\n"},
        {"unicode.csv", "\xEF\xBB\xBFId,Stadt,\xE5\x90\x8D\n1,Z\xC3\xBCrich,\xF0\x9F\x9A\x80\n"},
        {"escapes.csv", "Id,Text\n1,\"tab\there \\ back\x01\"\n"},
        {"repeated.csv", "Name,Id,Name,B,A\nleft,1,right,b,a\n"},
        {"dates.csv", "Id,CloseDate,LastModifiedDate,Name\n1,03/04/2024,2024-01-15T10:30:00.000+0000,x\n2,soon,,\n"},
        {"header_only.csv", "Id,Name\n"},
        {"empty.csv", ""},
        {"not_utf8.csv", "Id,Name\n1,\xFF\xFE\n"},
        {"short_row.csv", "Id,Name\n1\n"},
        {"numbers.csv", "Id,Amount\n1,12.0\n2,-3\n3,1e20\n"},
        {"semicolons.csv", "Id;Name;Note\r\n001;\"Acme; Inc\";1,5\r\n002;;\r\n"},
        {"unicode_text.csv", utf16_file_bytes("Id\tName\r\n1\tZ\xC3\xBCrich \xF0\x9F\x9A\x80\r\n", true)},
        {"big_endian.csv", utf16_file_bytes("Id,Name\n1,\xE5\x90\x8D\n", false)},
        {"unclosed.csv", "Id,Name\n001,\"abc\n002,b"},
        {"tie.csv", "Id,Name;Phone\n1,2\n"},
        {"windows_1252.csv", "Id,Name\n1,M\xFCller\n"},
        {"repeated_semicolons.csv", "Phone;Name;Phone\n1;a;2\n"},
    };
    // clang-format on
    write_file(dir / "dates.csv.meta.json", kAccountExportSidecar);
    for (const auto& [name, content] : cases) {
        const auto path = dir / name;
        write_file(path, content);
        // The outcome is folded into one text: the answer itself, "fails" with the message, or
        // "throws" with the exception. One comparison then covers all three, and an answer can't
        // pass for a failure.
        std::string expected;
        // Read with the Us locale, so dates.csv, the one file here with a sidecar, has its
        // 03/04/2024 rewritten as 2024-03-04 in both ways.
        auto file = read_export_file(path.string(), DateLocale::Us);
        if (file.ok()) {
            try {
                // The strict handler may throw here, after reading has finished.
                expected = write_imported_file(*file, nlohmann::json::error_handler_t::strict);
            } catch (const nlohmann::json::exception& e) {
                expected = std::string("throws ") + e.what();
            }
        } else {
            expected = "fails " + file.error().message;
        }
        std::string got;
        try {
            // Reading and writing happen in one call on this side, so the whole call stands inside
            // the try.
            auto text = read_export_file_text(path.string(), DateLocale::Us);
            got = text.ok() ? *text : "fails " + text.error().message;
        } catch (const nlohmann::json::exception& e) {
            got = std::string("throws ") + e.what();
        }
        EXPECT_EQ(got, expected) << name;
    }
    ImportReadOptions small;
    // The two rows hold four values, one more than allowed, so both ways must give up, and with
    // the same words.
    small.max_values = 3;
    write_file(dir / "large.csv", "A,B\n1,2\n3,4\n");
    auto refused = read_export_file_text((dir / "large.csv").string(), DateLocale::Iso, small);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              read_export_file((dir / "large.csv").string(), DateLocale::Iso, small).error().message);
}

}  // namespace
}  // namespace quorvel
