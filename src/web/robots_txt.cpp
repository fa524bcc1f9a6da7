// Parses the groups of a robots.txt that concern one agent and matches their rules against a path.
#include "web/robots_txt.h"

#include "core/ascii_case.h"

#include <cctype>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// Decides whether an agent may fetch a path by reading robots.txt once, line by line.
// robots_allows normalises the path, collects allow and disallow rules into one list for groups
// naming the agent and another for "*" groups, then matches the path against one of the lists.
// Path and patterns must both go through normalise first, because the matcher compares plain bytes
// and the length of the normalised pattern decides which rule wins.
struct Rule {
    bool allow = false;
    std::string pattern;  // normalised
};

// The unsigned parameter keeps bytes of 0x80 and above within the range std::isalnum accepts; a
// negative char would be undefined behaviour.
bool is_unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The -1 for anything but a hex digit is how normalise tells a real escape from a bare "%".
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both sides are compared in one form: octets outside printable US-ASCII percent-encoded, escapes of
// unreserved characters decoded, every other escape in upper case. In a path, "*" and "$" are
// written as the escapes a rule uses to match them ("%2A", "%24"), since in a rule they are special.
std::string normalise(std::string_view text, bool is_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A "%" without two hex digits after it fails this test and is copied as it stands, so
        // "100%" stays "100%". With them, "%7e" becomes "~", while "%2f" becomes "%2F" and stays
        // distinct from a plain "/".
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            const auto decoded =
                static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            if (is_unreserved(decoded)) {
                out += static_cast<char>(decoded);
            } else {
                out += '%';
                out += hex[decoded >> 4];
                out += hex[decoded & 0x0f];
            }
            i += 2;
        } else if (c <= 0x20 || c >= 0x7f || (is_path && (c == '*' || c == '$'))) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// "*" matches any run; a final "$" anchors the end; otherwise the pattern need only match a prefix.
bool pattern_matches(std::string_view pattern, std::string_view path) {
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    size_t p = 0, s = 0;
    // `star` is the place of the last "*" met and `mark` the path position where its run currently
    // ends. Going back to the last "*" is enough, since a longer run for an earlier one could not
    // match more.
    size_t star = std::string_view::npos, mark = 0;
    while (true) {
        if (p == pattern.size() && (!anchored || s == path.size())) return true;
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
            continue;
        }
        if (p < pattern.size() && s < path.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
            continue;
        }
        // On a mismatch the last "*" swallows one more byte and matching resumes just after it.
        // With "/a*b$" and "/abcb", the first "b" matches but leaves path over, so the run grows
        // past "b" and "c" until the final "b" ends both. Without a "*", or once its run has
        // reached the end of the path, there is nothing left to try.
        if (star == std::string_view::npos || mark >= path.size()) return false;
        p = star + 1;
        s = ++mark;
    }
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The product token at the start of a user-agent value: letters, "_" and "-".
std::string_view product_token(std::string_view value) {
    // "ExampleBot/2.1" gives "ExampleBot"; a value starting with any other character gives an
    // empty token, which the caller ignores.
    size_t n = 0;
    while (n < value.size() &&
           (std::isalpha(static_cast<unsigned char>(value[n])) || value[n] == '_' || value[n] == '-'))
        ++n;
    return value.substr(0, n);
}

}  // namespace

bool robots_allows(std::string_view robots_txt, std::string_view agent, std::string_view path_and_query) {
    std::string path = normalise(path_and_query.empty() ? std::string_view("/") : path_and_query, true);
    // The comparison uses the normalised path, so "/robots%2Etxt" is let through as well.
    if (path == "/robots.txt") return true;

    std::string_view text = robots_txt;
    if (text.size() > kRobotsParseLimit) {
        text = text.substr(0, kRobotsParseLimit);
        // Half a pattern would be shorter than the real one and could match too much, so the text
        // is cut back to the last line break. If there is none within the limit, no rules are read
        // and everything is allowed.
        const size_t last_break = text.find_last_of("\r\n");
        text = last_break == std::string_view::npos ? std::string_view() : text.substr(0, last_break);
    }
    // A UTF-8 byte order mark left in place would become part of the first key and hide a leading
    // user-agent line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<Rule> ours, everyone;
    bool found_ours = false;
    bool group_ours = false, group_everyone = false;
    bool group_has_rules = true;  // so that the first user-agent line starts a group
    size_t pos = 0;
    while (pos < text.size()) {
        // Either break character ends a line. CR LF therefore yields an extra empty line, which is
        // skipped for having no colon.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(line.substr(0, colon));
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        if (ascii_iequals(key, "user-agent")) {
            // User-agent lines in a row share one group, so the flags add up until a rule has been
            // seen. The next user-agent line after that starts afresh.
            if (group_has_rules) {
                group_ours = group_everyone = false;
                group_has_rules = false;
            }
            if (value == "*") {
                group_everyone = true;
            } else if (const auto token = product_token(value);
                       !token.empty() && ascii_iequals(token, agent)) {
                group_ours = true;
                found_ours = true;
            }
        } else if (ascii_iequals(key, "allow") || ascii_iequals(key, "disallow")) {
            // Set before the empty check, so that a bare "Disallow:" still ends the group's run of
            // user-agent lines.
            group_has_rules = true;
            if (value.empty()) continue;  // an empty rule matches nothing
            // The key is one of two words by now, and only "allow" has five letters.
            Rule rule{key.size() == 5, normalise(value, false)};
            if (group_ours) ours.push_back(rule);
            if (group_everyone) everyone.push_back(std::move(rule));
        }
    }

    // The flag is tested rather than whether `ours` is empty: a group that names the agent but
    // holds no usable rule still overrides the "*" groups, and so allows everything.
    const std::vector<Rule>& rules = found_ours ? ours : everyone;
    size_t best = 0;
    bool matched = false, allowed = true;
    for (const Rule& rule : rules) {
        if (!pattern_matches(rule.pattern, path)) continue;
        const size_t length = rule.pattern.size();
        // The order of the rules does not matter. For "/docs/pub/x", a disallow of "/docs" (5
        // bytes) loses to an allow of "/docs/pub" (9 bytes) whichever comes first.
        if (!matched || length > best) {
            allowed = rule.allow;
        } else if (length == best) {
            allowed = allowed || rule.allow;
        }
        if (length >= best) best = length;
        matched = true;
    }
    return allowed;
}

}  // namespace quorvel
