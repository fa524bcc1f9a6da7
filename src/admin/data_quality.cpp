// The data-quality audit's queries, its e-mail rule, its result record and its narration prompt.
#include "admin/data_quality.h"

#include "admin/audit_queries.h"
#include "core/white_space.h"

#include <algorithm>

namespace quorvel {

namespace jr = json_record;

namespace {

// Every line ends in a line feed; the issue lines end in their own, so an empty line follows them.
const char* const kDataQualityPrompt =
    "You are advising a Salesforce ADMINISTRATOR on DATA QUALITY. The issues below hurt reach and "
    "reporting: records you can't contact, and malformed data.\n"
    "\n"
    "Issues:\n"
    "{}\n"
    "Total records affected: {}.\n"
    "\n"
    "Give a short, prioritised recommendation (2 to 4 sentences): what to clean up first and why, grounded "
    "ONLY in the figures above. Be direct and practical, with no preamble.\n"
    "\n"
    "Recommendation:";

// A decoded character with its byte range in the source text, so that blanks can be judged by
// value and the text still cut by bytes.
struct CodePoint {
    char32_t value;
    size_t offset, length;
};

// The text's code points; a byte that does not begin a valid sequence stands for itself (never blank).
std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> out;
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the sequence length: 0xC3 >> 5 is 0x6, so two
        // bytes. A stray continuation byte such as 0x80 matches no pattern and gets 0.
        size_t length = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xE  ? 3
                        : (byte >> 3) == 0x1E ? 4
                                              : 0;
        // Keeps only the payload bits of the first byte; the loop below adds six bits for each
        // further byte. For C3 A9 that is 0x03, then (0x03 << 6) | 0x29 = 0xE9. With length 0 the
        // value is never used.
        char32_t value = length == 1   ? byte
                         : length == 2 ? (byte & 0x1F)
                         : length == 3 ? (byte & 0x0F)
                                       : (byte & 0x07);
        // The length test comes first so that a sequence cut off by the end of the text is invalid
        // and the loop never reads past it.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (next & 0x3F);
        }
        // Only one byte is consumed, so decoding resumes at the very next one: in E2 41 the E2
        // stands alone and the "A" is still read as itself.
        if (!valid) {
            out.push_back({0xFFFD, i, 1});
            ++i;
            continue;
        }
        out.push_back({value, i, length});
        i += length;
    }
    return out;
}

// Each condition serves both the count and the sample query, so the names shown come from the same
// selection that was counted.
const char* const kMissingEmail = "Email = null";
const char* const kNoContactMethod = "Email = null AND Phone = null AND MobilePhone = null";

// Text for a sample line: a missing member reads "null", as a JSON null does, and any other
// non-text value is shown as its JSON text.
std::string email_text(const RecordJson& record) {
    auto email = record.find("Email");
    if (email == record.end()) return "null";
    return email->is_string() ? email->get<std::string>() : email->dump();
}

// The scan of one object's e-mail addresses: the malformed-email issue, nullopt when there is none or
// the org refused the scan.
Result<std::optional<DataQualityIssue>> scan_emails(const AdminOrg& org, const std::string& object) {
    // Records with a null Email are left to the missing_email check. There is no ORDER BY, so in a
    // larger object the org decides which addresses fall within the limit.
    std::string soql =
        "SELECT Name, Email FROM " + object + " WHERE Email != null LIMIT " + std::to_string(kEmailScanLimit);
    QV_TRY_ASSIGN(std::optional<SoqlResult> scan, query_unless_refused(org, soql));
    // A refused scan looks the same to the caller as one that found nothing; the object is not
    // added to skipped_objects for it.
    if (!scan) return std::optional<DataQualityIssue>();
    DataQualityIssue issue{object, "malformed_email", "", 0, {}};
    for (const RecordJson& record : scan->records) {
        if (!record.is_object()) continue;
        auto email = record.find("Email");
        // The view points into the record's own string and is valid as long as `scan` is. A value
        // that is not text becomes an empty view, which fails the check and is counted as
        // malformed.
        std::string_view text = (email != record.end() && email->is_string())
                                    ? std::string_view(email->get_ref<const std::string&>())
                                    : std::string_view();
        if (is_well_formed_email(text)) continue;
        // Every malformed address is counted, but only the first five are kept as samples.
        ++issue.record_count;
        if (issue.samples.size() < 5) {
            auto name = record.find("Name");
            std::string shown =
                (name != record.end() && name->is_string()) ? name->get<std::string>() : "(unnamed)";
            issue.samples.push_back(shown + " <" + email_text(record) + ">");
        }
    }
    if (issue.record_count == 0) return std::optional<DataQualityIssue>();
    issue.label = object + "s with a malformed email";
    // A full result means there may be more addresses than were looked at, so the label limits the
    // claim to those scanned. Exactly 5000 records get the note too.
    if (scan->records.size() >= kEmailScanLimit)
        issue.label += " (in the first " + std::to_string(kEmailScanLimit) + " scanned)";
    return std::optional<DataQualityIssue>(std::move(issue));
}

// Must be defined before IssueList, which takes this function as a template argument. The static
// is built on the first call and shared afterwards.
const jr::Shape<DataQualityIssue>& issue_shape() {
    static const jr::Shape<DataQualityIssue> shape{
        "DataQualityIssue",
        {
            jr::member("object_name", &DataQualityIssue::object_name),
            jr::member("kind", &DataQualityIssue::kind),
            jr::member("label", &DataQualityIssue::label),
            jr::member("record_count", &DataQualityIssue::record_count),
            jr::member("samples", &DataQualityIssue::samples),
        }};
    return shape;
}

using IssueList = jr::ListCodec<jr::RecordCodec<DataQualityIssue, issue_shape>>;

}  // namespace

// Blanks are tested on code points, because a non-ASCII space takes several bytes. The "@" and "."
// tests work on bytes, which is sound because neither byte can occur inside a longer UTF-8
// character.
bool is_well_formed_email(std::string_view email) {
    std::vector<CodePoint> points = code_points(email);
    size_t first = 0, last = points.size();
    while (first < last && is_unicode_white_space(points[first].value))
        ++first;
    while (last > first && is_unicode_white_space(points[last - 1].value))
        --last;
    // Empty and all-blank texts end here, which also guarantees that points[first] and points[last
    // - 1] exist below.
    if (first == last) return false;
    for (size_t i = first; i < last; ++i)
        if (is_unicode_white_space(points[i].value)) return false;
    size_t begin = points[first].offset;
    std::string_view text = email.substr(begin, points[last - 1].offset + points[last - 1].length - begin);
    if (std::count(text.begin(), text.end(), '@') != 1) return false;
    size_t at = text.find('@');
    if (at == 0) return false;
    std::string_view domain = text.substr(at + 1);
    if (domain.size() < 3 || domain.find('.') == std::string_view::npos || domain.front() == '.')
        return false;
    return text.back() != '.';
}

Result<DataQualityResult> analyse_data_quality(const AdminOrg& org) {
    DataQualityResult result;
    std::vector<DataQualityIssue> found;
    for (const std::string object : {"Contact", "Lead"}) {
        QV_TRY_ASSIGN(std::optional<std::uint64_t> missing,
                      count_matching_records(org, object, kMissingEmail));
        // A refusal of the first count is taken to cover the whole object: its e-mail scan is not
        // tried, and for Contact the phone check further down is left out as well.
        if (!missing) {
            result.skipped_objects.push_back(object);
            continue;
        }
        // Names are fetched only when there is something to show, which saves a query for a zero
        // count.
        if (*missing > 0) {
            QV_TRY_ASSIGN(auto samples, sample_record_names(org, object, kMissingEmail));
            found.push_back(
                {object, "missing_email", object + "s with no email", *missing, std::move(samples)});
        }
        QV_TRY_ASSIGN(std::optional<DataQualityIssue> malformed, scan_emails(org, object));
        if (malformed) found.push_back(std::move(*malformed));
    }
    // Runs only for Contact, since its condition needs the phone fields, and after the loop,
    // because skipped_objects must be settled first. A refusal here drops just this check.
    if (std::find(result.skipped_objects.begin(), result.skipped_objects.end(), "Contact") ==
        result.skipped_objects.end()) {
        QV_TRY_ASSIGN(std::optional<std::uint64_t> unreachable,
                      count_matching_records(org, "Contact", kNoContactMethod));
        if (unreachable && *unreachable > 0) {
            QV_TRY_ASSIGN(auto samples, sample_record_names(org, "Contact", kNoContactMethod));
            found.push_back({"Contact", "no_contact_method", "Contacts with no email or phone", *unreachable,
                             std::move(samples)});
        }
    }
    // A stable sort is needed to keep equal counts in the order they were found. The prompt takes
    // issues from the front, so the largest come first there too.
    std::stable_sort(found.begin(), found.end(), [](const DataQualityIssue& a, const DataQualityIssue& b) {
        return a.record_count > b.record_count;
    });
    // The total adds up issue counts, not distinct records: a Contact with no email and no phone
    // counts under both missing_email and no_contact_method.
    for (const DataQualityIssue& issue : found)
        result.total_issues += issue.record_count;
    result.issues = std::move(found);
    return result;
}

// Writer and reader both go through this one shape, so a member added here takes effect in both
// directions.
const jr::Shape<DataQualityResult>& data_quality_result_shape() {
    static const jr::Shape<DataQualityResult> shape{
        "DataQualityResult",
        {
            jr::member("total_issues", &DataQualityResult::total_issues),
            jr::member<IssueList>("issues", &DataQualityResult::issues),
            jr::member("skipped_objects", &DataQualityResult::skipped_objects),
        }};
    return shape;
}

jr::Json data_quality_result_to_json(const DataQualityResult& result) {
    return jr::write_record(result, data_quality_result_shape());
}

std::optional<std::string> read_data_quality_result(const jr::Json& value, DataQualityResult& out) {
    return jr::read_record(value, data_quality_result_shape(), out);
}

Narration data_quality_narration(const DataQualityResult& result) {
    Narration narration;
    narration.fallback =
        "Start with the records that have no way to be contacted at all, then fix the malformed emails.";
    // Returns before a prompt is set, so a result without issues carries only the fixed sentences.
    if (result.issues.empty()) {
        narration.short_cut =
            "No data-quality issues found in the objects checked: emails and contact details look clean.";
        return narration;
    }
    // The task gets only what the prompt reads: the first 12 lines and the total.
    DataQualityResult lines{};
    lines.total_issues = result.total_issues;
    // Only label and count are copied, as data_quality_prompt reads nothing else of an issue. The
    // analysis finds at most five issues, so the cap of 12 matters only for results filled in some
    // other way.
    for (size_t i = 0; i < result.issues.size() && i < 12; ++i)
        lines.issues.push_back({{}, {}, result.issues[i].label, result.issues[i].record_count, {}});
    // The closure owns its copy, so it can run after `result` is gone.
    narration.prompt = [lines = std::move(lines)] { return data_quality_prompt(lines); };
    return narration;
}

std::string data_quality_prompt(const DataQualityResult& result) {
    std::string lines;
    // One line per issue, such as "- Leads with no email (12 records)". The limit is repeated here
    // because this function can also be called directly with a full result.
    for (size_t i = 0; i < result.issues.size() && i < 12; ++i)
        lines += "- " + result.issues[i].label + " (" + std::to_string(result.issues[i].record_count) +
                 " records)\n";
    return fill_prompt(kDataQualityPrompt, {lines, std::to_string(result.total_issues)});
}

}  // namespace quorvel
