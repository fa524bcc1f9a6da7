// The classification prompt and the reading of its reply.
#include "enrichment/classify_page.h"

#include "core/ascii_case.h"
#include "core/white_space.h"

namespace quorvel {

namespace {

// The first `count` characters (scalar values) of UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count) {
    size_t i = 0;
    // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so the cut cannot
    // split a character. For "aéb" and a count of 2, i goes to 1, then past both bytes of "é" to
    // 3, and three bytes are returned.
    for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

}  // namespace

std::string classification_prompt(std::string_view title, std::string_view text,
                                  const std::vector<std::string>& active_values,
                                  const std::optional<std::string>& current_value) {
    std::string values;
    for (const std::string& value : active_values) {
        if (!values.empty()) values += ", ";
        values += value;
    }
    std::string instruction;
    // A filled field gets a prompt biased towards keeping its value, so thin evidence does not
    // turn into a proposed change. A null or empty field gets the open question, where UNKNOWN is
    // the way out.
    if (current_value && !current_value->empty()) {
        const std::string& c = *current_value;
        instruction =
            "The field currently says \"" + c + "\". Treat that as likely correct: answer with \"" + c +
            "\" unless the website CLEARLY shows it is wrong. Only choose a different category when "
            "the page gives strong, specific evidence against the current value. If unsure, keep \"" +
            c + "\".";
    } else {
        instruction =
            "Choose the single best-fitting category. If none fit or the text is too thin to tell, answer "
            "UNKNOWN.";
    }
    std::string prompt;
    prompt += "You are classifying a company from its own website text.\n\n";
    prompt += "Website title: " + std::string(title) + "\n";
    prompt += "Website text:\n";
    prompt += std::string(first_chars(text, kClassifiedTextChars)) + "\n\n";
    prompt += "Pick the category for this company from THIS EXACT list (copy one verbatim, or UNKNOWN):\n";
    prompt += values + "\n\n";
    prompt += instruction + "\n";
    prompt += "Then give one short piece of supporting evidence from the text.\n\n";
    prompt += "Format your answer as:\n";
    // These two labels are what read_classification searches for at the start of a line, so a
    // change to either has to be made in both places.
    prompt += "CATEGORY: <one category or UNKNOWN>\n";
    prompt += "EVIDENCE: <short justification>";
    return prompt;
}

Classification read_classification(std::string_view reply, const std::vector<std::string>& active_values) {
    std::optional<std::string> category;
    std::string evidence;
    size_t start = 0;
    // The last line needs no newline: end then becomes the reply's size and start one more, which
    // ends the loop. For "ab", end is 2 and start 3. An empty reply gives one empty line, which is
    // skipped below.
    while (start <= reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        line = trim_unicode_white_space(line);
        // Both labels are 9 bytes long with their colon, so a shorter line cannot hold one, and
        // substr(9) below stays in range. The labels are matched in upper case only, so "Category:
        // Retail" is ignored.
        if (line.size() < 9) continue;
        if (line.starts_with("CATEGORY:"))
            category = std::string(trim_unicode_white_space(line.substr(9)));
        else if (line.starts_with("EVIDENCE:"))
            evidence = std::string(trim_unicode_white_space(line.substr(9)));
    }
    Classification out;
    out.evidence = std::move(evidence);
    // The evidence is already set, so it is returned even when no category is usable.
    if (!category || ascii_iequals(*category, "unknown")) return out;
    // The list decides the spelling: a reply of "retail" gives "Retail" if the list has it so. A
    // category the model made up matches nothing and leaves the value empty, so no text from
    // outside the list can become a proposal.
    for (const std::string& value : active_values) {
        if (ascii_iequals(*category, value)) {
            out.value = value;
            break;
        }
    }
    return out;
}

Classification classify_page(std::string_view title, std::string_view text,
                             const std::vector<std::string>& active_values,
                             const std::optional<std::string>& current_value, const TextGenerator& generate) {
    const std::string prompt = classification_prompt(title, text, active_values, current_value);
    Result<std::string> reply = generate(prompt, kClassifyTemperature, kClassifyMaxTokens);
    // The error itself is dropped, so to the caller a failed generation looks the same as a reply
    // without category or evidence.
    if (!reply.ok()) return {};
    return read_classification(reply.value(), active_values);
}

}  // namespace quorvel
