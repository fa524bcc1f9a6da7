// Title and site name from the document's head and its structured data.
#include "web/page_metadata.h"

#include "core/ascii_case.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>

namespace quorvel {

namespace {

bool is_metadata_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string collapse(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (is_metadata_space(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

size_t word_count(std::string_view text) {
    size_t words = 0;
    bool in_word = false;
    for (char c : text) {
        if (is_metadata_space(c)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    return words;
}

// The text of every node under `i`, collapsed.
std::string inner_text(const HtmlDocument& doc, size_t i) {
    std::string raw;
    for (size_t j = i + 1; j < static_cast<size_t>(doc[i].end); ++j)
        if (doc[j].is_text) raw += doc.text(j);
    return collapse(raw);
}

const std::vector<std::string_view> kSeparators = {" | ", " - ", " \xE2\x80\x93 ", " \xE2\x80\x94 ", " \\ ",
                                                   " / ", " > ", " \xC2\xBB "};
const std::vector<std::string_view> kHierarchical = {" \\ ", " / ", " > ", " \xC2\xBB "};

bool is_separator_char(std::string_view text, size_t pos, size_t* length) {
    static const std::vector<std::string_view> chars = {"|", "-", "\xE2\x80\x93", "\xE2\x80\x94", "\\",
                                                        "/", ">", "\xC2\xBB"};
    for (auto c : chars)
        if (text.compare(pos, c.size(), c) == 0) {
            *length = c.size();
            return true;
        }
    return false;
}

bool is_article_type(const nlohmann::json& type) {
    static const std::vector<std::string> kTypes = {"Article",
                                                    "AdvertiserContentArticle",
                                                    "NewsArticle",
                                                    "AnalysisNewsArticle",
                                                    "AskPublicNewsArticle",
                                                    "BackgroundNewsArticle",
                                                    "OpinionNewsArticle",
                                                    "ReportageNewsArticle",
                                                    "ReviewNewsArticle",
                                                    "Report",
                                                    "SatiricalArticle",
                                                    "ScholarlyArticle",
                                                    "MedicalScholarlyArticle",
                                                    "SocialMediaPosting",
                                                    "BlogPosting",
                                                    "LiveBlogPosting",
                                                    "DiscussionForumPosting",
                                                    "TechArticle",
                                                    "APIReference",
                                                    "WebPage"};
    auto one = [](const nlohmann::json& t) {
        return t.is_string() && std::find(kTypes.begin(), kTypes.end(), t.get<std::string>()) != kTypes.end();
    };
    if (type.is_array()) return std::any_of(type.begin(), type.end(), one);
    return one(type);
}

bool is_site_type(const nlohmann::json& type) {
    auto one = [](const nlohmann::json& t) {
        return t.is_string() &&
               (t == "WebSite" || t == "Organization" || t == "Corporation" || t == "LocalBusiness");
    };
    if (type.is_array()) return std::any_of(type.begin(), type.end(), one);
    return one(type);
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string value = collapse(it->get<std::string>());
    if (value.empty()) return std::nullopt;
    return value;
}

// JSON-LD is sometimes wrapped in a CDATA section, which a script element keeps as text.
std::string_view without_cdata(std::string_view text) {
    while (!text.empty() && is_metadata_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_metadata_space(text.back()))
        text.remove_suffix(1);
    // The rewrite writes a script's "<" as "\u003c" (see markup_rewrite.h).
    for (std::string_view open : {std::string_view("<![CDATA["), std::string_view("\\u003c![CDATA[")})
        if (text.substr(0, open.size()) == open) {
            text.remove_prefix(open.size());
            break;
        }
    if (text.size() >= 3 && text.substr(text.size() - 3) == "]]>") text.remove_suffix(3);
    return text;
}

struct JsonLd {
    std::optional<std::string> title, site_name, fallback_site_name;
};

// Top-level objects, arrays of them and "@graph" lists: the first article-like object answers.
void read_json_ld(std::string_view text, const std::string& article_title, JsonLd& found) {
    text = without_cdata(text);
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return;
    std::vector<const nlohmann::json*> objects;
    auto add = [&objects](const nlohmann::json& value) {
        if (value.is_object()) {
            objects.push_back(&value);
            if (auto graph = value.find("@graph"); graph != value.end() && graph->is_array())
                for (const auto& item : *graph)
                    if (item.is_object()) objects.push_back(&item);
        }
    };
    if (parsed.is_array()) {
        for (const auto& item : parsed)
            add(item);
    } else {
        add(parsed);
    }
    for (const nlohmann::json* object : objects) {
        auto type = object->find("@type");
        if (type == object->end()) continue;
        if (!found.fallback_site_name && is_site_type(*type))
            found.fallback_site_name = string_member(*object, "name");
        if (found.title || !is_article_type(*type)) continue;
        auto name = string_member(*object, "name");
        auto headline = string_member(*object, "headline");
        if (name && headline && *name != *headline) {
            // The headline only when it, and not the name, reads like the page's own title: a name
            // is often the site's, which the title element repeats too.
            const bool name_matches = text_similarity(*name, article_title) > 0.75;
            const bool headline_matches = text_similarity(*headline, article_title) > 0.75;
            found.title = (headline_matches && !name_matches) ? headline : name;
        } else {
            found.title = name ? name : headline;
        }
        if (auto publisher = object->find("publisher"); publisher != object->end())
            found.site_name = string_member(*publisher, "name");
    }
}

}  // namespace

// How much of `b`'s wording `a` shares, from 0 to 1: one less the share of `b`'s word text, its words
// split at every character other than an ASCII letter, digit or "_", that `a` lacks.
double text_similarity(std::string_view a, std::string_view b) {
    auto words = [](std::string_view text) {
        std::vector<std::string> out;
        std::string word;
        for (char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) && u < 0x80) {
                word += ascii_lower(c);
            } else if (c == '_') {
                word += c;
            } else if (!word.empty()) {
                out.push_back(std::move(word));
                word.clear();
            }
        }
        if (!word.empty()) out.push_back(std::move(word));
        return out;
    };
    const std::vector<std::string> in_a = words(a), in_b = words(b);
    if (in_a.empty() || in_b.empty()) return 0;
    size_t all = 0, missing = 0, missing_words = 0;
    for (const std::string& word : in_b) {
        all += word.size();
        if (std::find(in_a.begin(), in_a.end(), word) == in_a.end()) {
            missing += word.size();
            ++missing_words;
        }
    }
    all += in_b.size() - 1;  // the spaces between them
    if (missing_words > 0) missing += missing_words - 1;
    return 1 - double(missing) / double(all);
}

std::string article_title_from(std::string_view title, const std::vector<std::string>& h1s,
                               const std::vector<std::string>& h2s) {
    const std::string original = collapse(title);
    std::string current = original;
    bool hierarchical = false;
    size_t last = std::string::npos;
    for (auto separator : kSeparators) {
        const size_t at = original.rfind(separator);
        if (at != std::string::npos && (last == std::string::npos || at > last)) last = at;
    }
    if (last != std::string::npos) {
        for (auto separator : kHierarchical)
            hierarchical = hierarchical || original.find(separator) != std::string::npos;
        current = original.substr(0, last);
        if (word_count(current) < 3) {
            // Everything after the first separator character.
            for (size_t i = 0; i < original.size(); ++i) {
                size_t length = 0;
                if (is_separator_char(original, i, &length)) {
                    current = original.substr(i + length);
                    break;
                }
            }
        }
    } else if (original.find(": ") != std::string::npos) {
        const bool heading_says_so = std::find(h1s.begin(), h1s.end(), original) != h1s.end() ||
                                     std::find(h2s.begin(), h2s.end(), original) != h2s.end();
        if (!heading_says_so) {
            current = original.substr(original.rfind(':') + 1);
            if (word_count(current) < 3) {
                current = original.substr(original.find(':') + 1);
            } else if (word_count(original.substr(0, original.find(':'))) > 5) {
                current = original;
            }
        }
    } else if ((original.size() > 150 || original.size() < 15) && h1s.size() == 1) {
        current = h1s.front();
    }
    current = collapse(current);
    const size_t words = word_count(current);
    if (words <= 4) {
        std::string without;
        for (size_t i = 0; i < original.size(); ++i) {
            size_t length = 0;
            if (is_separator_char(original, i, &length)) {
                i += length - 1;
            } else {
                without += original[i];
            }
        }
        if (!hierarchical || words != word_count(without) - 1) current = original;
    }
    return current;
}

PageMetadata read_page_metadata(const HtmlDocument& doc) {
    // The first value of each key; a key a property gives (the markup's own way to say it) wins over one
    // a name gives.
    std::map<std::string, std::string> meta, by_property;
    std::string title_text;
    bool title_seen = false;
    std::vector<std::string> h1s, h2s;
    std::vector<size_t> json_ld;
    for (size_t i = 1; i < doc.size(); ++i) {
        const auto& node = doc[i];
        if (node.is_text) continue;
        switch (node.tag) {
            case GUMBO_TAG_META: {
                auto content = doc.attribute(i, "content");
                if (!content) break;
                std::string value = collapse(*content);
                if (value.empty()) break;
                // A property may name several keys, apart by spaces; a name is one key.
                if (auto property = doc.attribute(i, "property")) {
                    std::string key;
                    for (char c : ascii_lowered(*property) + ' ') {
                        if (!is_metadata_space(c)) {
                            key += c;
                        } else if (!key.empty()) {
                            by_property.emplace(std::move(key), value);
                            key.clear();
                        }
                    }
                }
                if (auto key = doc.attribute(i, "name")) {
                    std::string name;
                    for (char c : ascii_lowered(*key))
                        if (!is_metadata_space(c)) name += c == '.' ? ':' : c;
                    meta.emplace(std::move(name), value);
                }
                break;
            }
            case GUMBO_TAG_TITLE:
                if (!title_seen) title_text = inner_text(doc, i);
                title_seen = true;
                break;
            case GUMBO_TAG_H1:
                if (h1s.size() < 16) h1s.push_back(inner_text(doc, i));
                break;
            case GUMBO_TAG_H2:
                if (h2s.size() < 16) h2s.push_back(inner_text(doc, i));
                break;
            case GUMBO_TAG_SCRIPT:
                if (auto type = doc.attribute(i, "type");
                    type && ascii_iequals(collapse(*type), "application/ld+json"))
                    json_ld.push_back(i);
                break;
            default:
                break;
        }
    }

    for (auto& [key, value] : by_property)
        meta.insert_or_assign(key, std::move(value));

    JsonLd found;
    const std::string article_title = json_ld.empty() ? "" : article_title_from(title_text, h1s, h2s);
    for (size_t i : json_ld) {
        std::string text;
        for (size_t j = i + 1; j < static_cast<size_t>(doc[i].end); ++j)
            text += doc.text(j);
        read_json_ld(text, article_title, found);
    }

    PageMetadata out;
    if (found.title) {
        out.title = *found.title;
    } else {
        for (const char* key : {"dc:title", "dcterm:title", "og:title", "weibo:article:title",
                                "weibo:webpage:title", "title", "twitter:title", "parsely-title"}) {
            if (auto it = meta.find(key); it != meta.end()) {
                out.title = it->second;
                break;
            }
        }
        if (out.title.empty()) out.title = article_title_from(title_text, h1s, h2s);
    }
    if (found.site_name) {
        out.site_name = found.site_name;
    } else if (auto it = meta.find("og:site_name"); it != meta.end()) {
        out.site_name = it->second;
    } else {
        out.site_name = found.fallback_site_name;
    }
    return out;
}

}  // namespace quorvel
