// Article extraction of a noisy 160 KB news page (navigation, sidebar, 200 comments and scripts around
// 320 paragraphs) beside gumbo parsing the same page alone, its tree released (target: at most twice its
// time). Medians of 31 interleaved runs. Then the pages of the largest size the fetcher accepts that are
// hardest to parse, each read once (target: under 1 s each).
#include "web/page_fetcher.h"
#include "web/readable_text.h"

#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string noisy_page() {
    std::string html = "<!DOCTYPE html><html><head><title>Harbour cranes replaced | Harbour News</title>";
    html += "<meta property=\"og:site_name\" content=\"Harbour News\">";
    for (int i = 0; i < 20; ++i)
        html += "<script>window.tracking" + std::to_string(i) +
                " = function(a, b) { return a < b ? a : b; };</script>";
    html += "<style>body { font-family: serif; } .nav a { color: #333; }</style></head><body>";
    html += "<div class=\"header\"><div class=\"logo\"><a href=\"/\">Harbour News</a></div><nav><ul>";
    for (int i = 0; i < 60; ++i)
        html +=
            "<li><a href=\"/section/" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>";
    html += "</ul></nav></div><div class=\"layout\"><div class=\"sidebar\"><h3>Most read</h3><ul>";
    for (int i = 0; i < 40; ++i)
        html += "<li><a href=\"/story/" + std::to_string(i) + "\">A story that many people read, number " +
                std::to_string(i) + "</a></li>";
    html += "</ul></div><div class=\"content\"><article><h1>Harbour cranes replaced</h1>";
    for (int i = 0; i < 320; ++i) {
        html +=
            "<p>Paragraph " + std::to_string(i) +
            ": the cranes along the eastern quay were replaced this spring, the port authority said, after "
            "<a href=\"/planning\">three years of planning</a>, two public consultations and a budget that "
            "grew by a third. <b>Dock workers</b>, who had feared for their jobs, were retrained over the "
            "winter; the union called the programme <em>fair</em>, though it warned of harder stages.</p>";
        if (i % 10 == 9)
            html +=
                "<div class=\"ad-break\"><span>Advertisement</span><img src=\"/ad.png\"></div>"
                "<figure><img src=\"/photo.jpg\"><figcaption>The new cranes at dusk.</figcaption></figure>";
    }
    html += "</article></div><div class=\"comments\">";
    for (int i = 0; i < 200; ++i)
        html += "<div class=\"comment\"><span class=\"author\">Reader " + std::to_string(i) +
                "</span><p>I have opinions about cranes, many of them, and here they are.</p></div>";
    html += "</div></div><footer><p>Copyright Harbour News</p><ul>";
    for (int i = 0; i < 30; ++i)
        html += "<li><a href=\"/about/" + std::to_string(i) + "\">About " + std::to_string(i) + "</a></li>";
    html += "</ul></footer></body></html>";
    return html;
}

// Pages of exactly the fetcher's size limit, each built from one repeated piece.
std::string filled(std::string html, const std::string& piece) {
    while (html.size() + piece.size() <= quorvel::kMaxPageBytes)
        html += piece;
    return html;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const std::string html = noisy_page();
    size_t text_size = 0;
    // Interleaved, so both see the same state of the machine and of the allocator.
    std::vector<double> gumbo, extraction;
    for (int i = 0; i < 31; ++i) {
        auto start = Clock::now();
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        gumbo.push_back(ms_since(start));
        start = Clock::now();
        text_size = quorvel::extract_article(html).text.size();
        extraction.push_back(ms_since(start));
    }
    const double gumbo_ms = median(gumbo), extract_ms = median(extraction);
    std::printf("page: %zu bytes, article text: %zu bytes\n", html.size(), text_size);
    std::printf("gumbo parse alone: %.2f ms\n", gumbo_ms);
    std::printf("extraction (rewrite, parse, metadata, article): %.2f ms\n", extract_ms);
    std::printf("ratio: %.2fx (target <= 2.00x)\n", extract_ms / gumbo_ms);

    std::string attributes = "<html><body><div";
    for (int i = 0; attributes.size() + 16 < quorvel::kMaxPageBytes; ++i)
        attributes += " a" + std::to_string(i) + "=x";
    const std::pair<const char*, std::string> hard[] = {
        {"one element, attributes to the limit", attributes + ">text</div>"},
        {"unclosed paragraphs", filled("<html><body>", "<p>")},
        {"unclosed paragraphs with words", filled("<html><body>", "<p>word ")},
        {"list items of links", filled("<html><body><ul>", "<li><a href=x>link</a>")},
        {"unclosed formulas", filled("<html><body><p>", "<math><mi>x</mi><mo>+</mo><msup><mn>2")},
        {"plain text", filled("<html><body><p>", "lorem ipsum, dolor. ")},
        {"headings under a long title",
         filled("<html><head><title>" + std::string(2000, 'x') + " harbour</title></head><body>",
                "<h2>harbour cranes</h2>")},
    };
    for (const auto& [name, page] : hard) {
        const auto start = Clock::now();
        const size_t size = quorvel::extract_article(page).text.size();
        std::printf("%s (%zu bytes): %.1f ms, text %zu bytes (target < 1000 ms)\n", name, page.size(),
                    ms_since(start), size);
    }
    return 0;
}
