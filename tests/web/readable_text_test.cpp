// The article extractor on noisy pages, structured data, title fallbacks and pathological nesting.
#include "web/readable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

const std::string kParagraphs =
    "<p>Harbour cranes along the eastern quay were replaced this spring, the port authority said, after "
    "three years of planning, two public consultations and a budget that grew by a third.</p>"
    "<p>The new cranes lift containers twice as fast, run on electricity from the grid, and are quiet enough "
    "that the night shift, long a source of complaints from the old town, can now continue without "
    "limits.</p>"
    "<p>Dock workers, who had feared for their jobs, were retrained over the winter; the union called the "
    "programme fair, though it warned that the next stage, automation of the yard, would be harder.</p>";

std::string noisy_page() {
    return "<html><head><title>Cranes replaced on the eastern quay | Harbour News</title></head><body>"
           "<div class=\"header\"><a href=\"/\">Harbour News</a></div>"
           "<nav><ul><li><a href=\"/a\">Home</a></li><li><a href=\"/b\">Shipping</a></li>"
           "<li><a href=\"/c\">Weather desk</a></li></ul></nav>"
           "<div id=\"cookie-banner\">We use cookies to improve your visit. Accept all cookies?</div>"
           "<div class=\"sidebar\"><h3>Most read</h3><ul><li><a href=\"/x\">Ferry timetable changes</a></li>"
           "<li><a href=\"/y\">Lighthouse restored</a></li></ul></div>"
           "<div class=\"content\"><article><h1>Cranes replaced on the eastern quay</h1>" +
           kParagraphs +
           "<div class=\"share-buttons\"><a href=\"#\">Share on social</a></div></article></div>"
           "<div class=\"comments\"><p>First comment, totally unrelated to cranes, with opinions, many, "
           "many.</p></div>"
           "<footer><p>Copyright Harbour News, all rights reserved, contact the newsroom.</p></footer>"
           "<script>var tracking = 'Tracking script text';</script></body></html>";
}

TEST(ReadableTextTest, KeepsTheArticleAndLeavesTheNavigationOut) {
    const Article article = extract_article(noisy_page());
    EXPECT_NE(article.text.find("Harbour cranes along the eastern quay"), std::string::npos) << article.text;
    EXPECT_NE(article.text.find("automation of the yard, would be harder."), std::string::npos);
    for (const char* noise : {"Weather desk", "Accept all cookies", "Ferry timetable", "First comment",
                              "Copyright", "Tracking script", "Share on social"})
        EXPECT_EQ(article.text.find(noise), std::string::npos) << noise << "\n" << article.text;
    // Paragraphs stay apart.
    EXPECT_NE(article.text.find("a third.\n\nThe new cranes"), std::string::npos) << article.text;
    EXPECT_EQ(article.title, "Cranes replaced on the eastern quay");
}

TEST(ReadableTextTest, KeepsAListOfTeasersInsideTheArticle) {
    const std::string html =
        "<html><body><div class=\"content\"><article>" + kParagraphs +
        "<ul><li><p>Ferry timetable changes for the winter season</p></li>"
        "<li><p>Lighthouse on the north mole restored by volunteers</p></li>"
        "<li><p>Fish market moves to the old customs house</p></li></ul></article></div></body></html>";
    const Article article = extract_article(html);
    EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << article.text;
    for (const char* teaser :
         {"Ferry timetable changes", "Lighthouse on the north mole", "Fish market moves"})
        EXPECT_NE(article.text.find(teaser), std::string::npos) << teaser << "\n" << article.text;
}

TEST(ReadableTextTest, ReadsPastAParagraphFramedInItsOwnDiv) {
    // The first paragraph alone in a div must not make that div the article: the rest of the article,
    // short paragraphs and a div of bare text among them, belongs to it too.
    const std::string html =
        "<html><body><article><h1>Harbour</h1><div><p>Harbour cranes along the eastern quay were replaced "
        "this spring, the port authority said, after three years of planning, two public consultations, a "
        "budget that grew by a third and a winter of night shifts, long a source of complaints, cut short."
        "</p></div><h2>Pictures</h2><p>From the quay</p><p>From the water</p><h2>Next</h2><div>The yard "
        "comes next, the union warned, and automation there, where most of the jobs are, will be harder to "
        "agree on than new cranes.</div></article></body></html>";
    const Article article = extract_article(html);
    for (const char* part : {"Harbour cranes along", "Pictures", "From the quay", "From the water",
                             "will be harder to agree on"})
        EXPECT_NE(article.text.find(part), std::string::npos) << part << "\n" << article.text;
}

TEST(ReadableTextTest, KeepsSiblingsThatReadAsParagraphsWhateverTheirTag) {
    struct Case {
        const char* sibling;
        const char* text;
        bool kept;
    };
    // clang-format off
    const Case cases[] = {
        {"<p>The harbour master will answer questions from residents at the town hall on Thursday evening.</p>", "The harbour master will answer", true},
        {"<div>The harbour master will answer questions from residents at the town hall on Thursday evening.</div>", "The harbour master will answer", true},
        {"<div><p>The harbour master will answer questions from residents at the town hall on Thursday evening.</p></div>", "The harbour master will answer", true},
        {"<div>Updated at noon. Details follow</div>", "Updated at noon", true},
        {"<div>Advertisement</div>", "Advertisement", false},
        {"<div><a href=/a>Ferry timetable changes for the winter</a> <a href=/b>Lighthouse on the north mole restored</a></div>", "Ferry timetable", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string html =
            "<html><body><div id=\"story\">" + kParagraphs + "</div>" + c.sibling + "</body></html>";
        const Article article = extract_article(html);
        EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << c.sibling;
        EXPECT_EQ(article.text.find(c.text) != std::string::npos, c.kept) << c.sibling << "\n"
                                                                          << article.text;
    }
}

TEST(ReadableTextTest, JudgesAPartByWhatIsLeftOfItOnceItsOwnNoiseIsCut) {
    // A figure whose hidden twin carries a second image: with the twin gone, one image and its caption
    // remain, which is no gallery to cut.
    const std::string html =
        "<html><body><div class=\"content\">" + kParagraphs +
        "<div><figure><img src=a.png></figure><div class=\"hidden\"><figure>"
        "<img src=a.png><figcaption>Twin caption</figcaption></figure></div><figcaption>The new cranes at "
        "dusk, seen from the old customs house.</figcaption></div>" +
        kParagraphs + "</div></body></html>";
    const Article article = extract_article(html);
    EXPECT_NE(article.text.find("The new cranes at dusk"), std::string::npos) << article.text;
    EXPECT_EQ(article.text.find("Twin caption"), std::string::npos) << article.text;
}

TEST(ReadableTextTest, CutsABlockOfTeaserLinksWholeHeadingAndAll) {
    const std::string html =
        "<html><body><div class=\"content\">" + kParagraphs +
        "<div><h3>Other readers chose</h3><ul>"
        "<li><a href=/t/1><img src=1.jpg></a> <a href=/t/1>Ferry timetable changes</a></li>"
        "<li><a href=/t/2><img src=2.jpg></a> <a href=/t/2>Lighthouse on the north mole</a></li>"
        "</ul></div>" +
        kParagraphs + "</div></body></html>";
    const Article article = extract_article(html);
    EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << article.text;
    for (const char* teaser : {"Other readers chose", "Ferry timetable", "Lighthouse on the north mole"})
        EXPECT_EQ(article.text.find(teaser), std::string::npos) << teaser << "\n" << article.text;
}

TEST(ReadableTextTest, KeepsListsOfLinksThatAreTheArticlesOwnItems) {
    // Notes whose items are links (a list of reports, of sources) are content, not a menu.
    const std::string html =
        "<html><body><div class=\"content\">" + kParagraphs +
        "<ul><li>Reports still open:<ul>"
        "<li><a href=/r/1>Report 101 - the north crane stalls in strong wind</a></li>"
        "<li><a href=/r/2>Report 102 - the quay lights flicker when two cranes lift</a></li>"
        "<li><a href=/r/3>Report 103 - the night shift log loses its last entry</a></li>"
        "</ul></li><li>The union meets the port authority again in May, when the yard plans are due.</li>"
        "</ul></div></body></html>";
    const Article article = extract_article(html);
    for (const char* item : {"Reports still open", "Report 101", "Report 103", "The union meets"})
        EXPECT_NE(article.text.find(item), std::string::npos) << item << "\n" << article.text;
}

TEST(ReadableTextTest, KeepsAnOrderedListOfPicturesInsideTheArticle) {
    // A numbered list is numbered on purpose (a ranking, steps): a strip of pictures in it is the
    // article's, where the same pictures in an unnumbered list are a gallery to cut.
    const std::string items =
        "<li><figure><img src=1.jpg><figcaption>Ranked first: the north crane</figcaption>"
        "</figure></li><li><figure><img src=2.jpg><figcaption>Ranked second: the quay "
        "lights</figcaption></figure></li><li><figure><img src=3.jpg><figcaption>Ranked "
        "third: the old customs house</figcaption></figure></li>";
    for (const bool ordered : {true, false}) {
        const std::string list = ordered ? "<ol>" + items + "</ol>" : "<ul>" + items + "</ul>";
        const Article article = extract_article("<html><body><div class=\"content\">" + kParagraphs + list +
                                                "</div></body></html>");
        EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << article.text;
        EXPECT_EQ(article.text.find("Ranked second: the quay lights") != std::string::npos, ordered)
            << ordered << "\n"
            << article.text;
    }
}

TEST(ReadableTextTest, KeepsANewsletterOrSubscriptionPartThatHoldsText) {
    // A page may be a newsletter's issue, or close on an invitation that is part of what it says: its
    // name alone does not make it boilerplate (the cleanup still cuts sign-up forms and link lists).
    for (const char* name : {"newsletter-issue", "subscriber-note"}) {
        const std::string html =
            "<html><body><div class=\"content\">" + kParagraphs + "<div class=\"" + name +
            "\"><p>This week the readers of this letter wrote in about the cranes, the night shift and the "
            "fish market, and we answer the three questions most of them "
            "asked.</p></div></div></body></html>";
        const Article article = extract_article(html);
        EXPECT_NE(article.text.find("the readers of this letter wrote in"), std::string::npos)
            << name << "\n"
            << article.text;
    }
}

TEST(ReadableTextTest, CountsEveryClauseOfAParagraphSoAContentWrapperHoldsTheWholeStory) {
    // Paragraphs of plain sentences (one clause each) under an article whose wrapper is marked as content:
    // each paragraph scores for itself and for its clause, which lifts the wrapper above the body and
    // keeps the captioned picture beside the body, deep in its own frames, with it.
    std::string body;
    for (int k = 0; k < 24; ++k)
        body += "<p>Paragraph " + std::to_string(k) +
                " of the report tells how the cranes on the eastern quay were tested one by one before the "
                "night shift started its first full week.</p>";
    const std::string html =
        "<html><body><div class=\"content\"><article><div><div><div><div><div><div>The north crane lifts its "
        "first container of the season, watched by the dock workers who were retrained over the winter "
        "months.</div></div></div></div></div></div><div class=\"text\">" +
        body + "</div></article></div></body></html>";
    const Article article = extract_article(html);
    EXPECT_NE(article.text.find("Paragraph 23 of the report"), std::string::npos) << article.text;
    EXPECT_NE(article.text.find("The north crane lifts its first container"), std::string::npos)
        << article.text;
}

TEST(ReadableTextTest, KeepsEveryCellOfATableOfData) {
    // Short cells, and cells that are only a link, are what a table of figures is made of; a table too
    // big for a frame (here twelve cells) holds data even when no header cell says so.
    std::string rows;
    for (const char* crane : {"North crane", "South crane", "Yard crane", "Harbour crane"})
        rows += std::string("<tr><td><div><a href=/c>") + crane +
                "</a></div></td><td><div>41.5 t</div></td><td><div>12 min (-20%)</div></td></tr>";
    const std::string html = "<html><body><div class=\"content\">" + kParagraphs + "<table>" + rows +
                             "</table>" + kParagraphs + "</div></body></html>";
    const Article article = extract_article(html);
    for (const char* cell : {"North crane", "Harbour crane", "41.5 t", "12 min (-20%)"})
        EXPECT_NE(article.text.find(cell), std::string::npos) << cell << "\n" << article.text;
}

TEST(ReadableTextTest, CountsAnImageHiddenFromScreenReadersOnlyWhereItStandsInForHiddenMarkup) {
    // Icons marked aria-hidden are decoration and say nothing against the line beside them; pictures
    // that show what hidden markup says (formulas) are pictures, and a line of them is a strip to cut.
    struct Case {
        const char* part;
        bool kept;
    };
    // clang-format off
    const Case cases[] = {
        {"<div><img aria-hidden=true src=i1.svg><img aria-hidden=true src=i2.svg>Ferry times change on Monday, "
         "the port said.</div>", true},
        {"<div><span style=\"display:none\">a+b</span><img aria-hidden=true src=f1.svg> and <span "
         "style=\"display:none\">b+a</span><img aria-hidden=true src=f2.svg> make the same sum.</div>", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Article article = extract_article("<html><body><div class=\"content\">" + kParagraphs + c.part +
                                                kParagraphs + "</div></body></html>");
        EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << article.text;
        const bool kept = article.text.find("Ferry times change") != std::string::npos ||
                          article.text.find("make the same sum") != std::string::npos;
        EXPECT_EQ(kept, c.kept) << c.part << "\n" << article.text;
    }
}

TEST(ReadableTextTest, WeighsLinksWithinThePageLessThanLinksAway) {
    // The same part, once with links to other pages (a teaser block) and once with links to its own
    // sections further down (a contents list, tabs), which the reader does not leave the page by.
    for (const bool within : {true, false}) {
        const std::string day = within ? "#day" : "/ferry/day", night = within ? "#night" : "/ferry/night";
        const std::string html = "<html><body><div class=\"content\">" + kParagraphs +
                                 "<div><h3>Ways to ride the ferry this winter season</h3><ul><li><a href=\"" +
                                 day + "\">Day tickets</a></li><li><a href=\"" + night +
                                 "\">Night tickets</a></li></ul></div>" + kParagraphs +
                                 "</div></body></html>";
        const Article article = extract_article(html);
        EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << article.text;
        EXPECT_EQ(article.text.find("Night tickets") != std::string::npos, within) << within << "\n"
                                                                                   << article.text;
    }
}

TEST(ReadableTextTest, KeepsAnAsideBesideTheArticleButNotOneWithinIt) {
    // Beside the article's container, an aside that reads as well as the article (a note on its author)
    // belongs with it; within the article, an aside is a box beside the text (a pull quote).
    const std::string html =
        "<html><body><div><div class=\"content\">" + kParagraphs +
        "<aside><p>Cranes, cranes and more cranes, the union said, before the pull quote "
        "ended.</p></aside></div>"
        "<aside><p>About the author: a harbour reporter, born in the old town, who covered the port, the "
        "ferries, the fish market, the unions and, for ten years, in all weathers, the night shift, the yard "
        "and, lately, the cranes.</p></aside></div></body></html>";
    const Article article = extract_article(html);
    EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << article.text;
    EXPECT_NE(article.text.find("About the author: a harbour reporter"), std::string::npos) << article.text;
    EXPECT_EQ(article.text.find("before the pull quote ended"), std::string::npos) << article.text;
}

TEST(ReadableTextTest, LeavesOutTheFirstBylineButKeepsALongerWordAboutTheAuthor) {
    struct Case {
        const char* byline;
        const char* said;
        bool kept;
    };
    // clang-format off
    const Case cases[] = {
        {"<p class=\"byline\">By Ann Example, 3 May 2024</p>", "By Ann Example", false},
        {"<div><a rel=\"author\" href=/a>Ann Example</a> - 3 May 2024</div>", "Ann Example", false},
        {"<span itemprop=\"author\">Ann Example</span>", "Ann Example", false},
        // A paragraph about the author, longer than a line, is the page's own text.
        {"<p class=\"author-note\">Ann Example has reported on the harbour, its cranes, its ferries and its fish "
         "market for twenty years.</p>", "Ann Example has reported", true},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Article article = extract_article("<html><body><article>" + std::string(c.byline) +
                                                kParagraphs + "</article></body></html>");
        EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << c.byline;
        EXPECT_EQ(article.text.find(c.said) != std::string::npos, c.kept) << c.byline << "\n" << article.text;
    }
    // Only the first: a second line marked as the author's is the text's (a quoted author, a credit).
    const Article twice = extract_article("<html><body><article><p class=\"byline\">By Ann Example</p>" +
                                          kParagraphs + "<p class=\"byline\">Photographs by Bo Example</p>" +
                                          kParagraphs + "</article></body></html>");
    EXPECT_EQ(twice.text.find("By Ann Example"), std::string::npos) << twice.text;
    EXPECT_NE(twice.text.find("Photographs by Bo Example"), std::string::npos) << twice.text;
}

TEST(ReadableTextTest, ReadsAFormulaWrittenInMathMlAsItsSymbolsButNotItsAnnotation) {
    // A formula set by a script shows glyphs hidden from screen readers and keeps its MathML for them:
    // the MathML is what the formula says, token by token, and its TeX annotation says it a second time.
    // The typesetter's class names are its own: a marker of boilerplate among them ("menu") means nothing.
    const std::string formula =
        "<span class=\"formula contextmenu-attached\"><span aria-hidden=\"true\"><span "
        "class=\"glyph-x\"></span></span>"
        "<span class=\"assistive\"><math><semantics><mrow><mi>x</mi><mo>=</mo><msup><mi>y</mi><mn>2</mn>"
        "</msup></mrow><annotation encoding=\"application/x-tex\">x=y^{2}</annotation></semantics></math>"
        "</span></span>";
    const Article article =
        extract_article("<html><body><div class=\"content\">" + kParagraphs + "<p>The load grows as " +
                        formula + " for every crane.</p>" + kParagraphs + "</div></body></html>");
    EXPECT_NE(article.text.find("The load grows as x = y 2 for every crane."), std::string::npos)
        << article.text;
    EXPECT_EQ(article.text.find("y^{2}"), std::string::npos) << article.text;
}

TEST(ReadableTextTest, SetsRaisedAndLoweredTextApartFromTheWordItTouches) {
    // An exponent, an index or a footnote mark in plain text: fused to its neighbour it makes a word
    // the page never had.
    const Article article = extract_article(
        "<html><body><div class=\"content\">" + kParagraphs +
        "<p>The load on the jib grows as r<sup>2</sup>, and the spray leaves H<sub>2</sub>O on every "
        "beam.<sup><a href=\"#n1\">1</a></sup>Engineers check the welds each week.</p>" +
        kParagraphs + "</div></body></html>");
    for (const char* part : {"grows as r 2,", "leaves H 2 O on", "beam.1 Engineers"})
        EXPECT_NE(article.text.find(part), std::string::npos) << part << "\n" << article.text;
}

TEST(ReadableTextTest, SetsALinkApartFromALetterItTouchesButNotFromPunctuation) {
    const Article article = extract_article(
        "<html><body><div class=\"content\">" + kParagraphs +
        "<p>As <a href=\"/ann\">Ann Example</a>reports, the <a href=\"/port\">port</a>'s cranes (<a "
        "href=\"/list\">all six</a>) were bought from<a href=\"/maker\">one maker</a>.</p>" +
        kParagraphs + "</div></body></html>");
    for (const char* part :
         {"As Ann Example reports, the port's cranes (all six) were bought from one maker."})
        EXPECT_NE(article.text.find(part), std::string::npos) << part << "\n" << article.text;
}

TEST(ReadableTextTest, SetsALabelApartFromTheNameItRunsInto) {
    struct Case {
        const char* markup;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"<span class=\"visually-hidden\">Credit</span>Ann Example/Harbour News", "Credit Ann Example/Harbour News"},
        {"<span class=\"label\">Photo</span><span>Quay at dawn</span>", "Photo Quay at dawn"},
        {"<span class=\"dropcap\">T</span>he cranes", "The cranes"},
        {"<b>crane</b>s and <i>McC</i>ormick", "cranes and McCormick"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Article article = extract_article("<html><body><div class=\"content\">" + kParagraphs + "<p>" +
                                                c.markup + "</p>" + kParagraphs + "</div></body></html>");
        EXPECT_NE(article.text.find(std::string("\n\n") + c.text + "\n\n"), std::string::npos)
            << c.markup << "\n"
            << article.text;
    }
}

TEST(ReadableTextTest, KeepsTheShortPartsOfAFigure) {
    // A figure's parts are short by nature (a credit, a label) and may hold several pictures (before and
    // after): none of that makes them noise. The same parts outside a figure are cut.
    for (const bool figure : {true, false}) {
        const std::string parts =
            "<div><img src=before.jpg><img src=after.jpg> The quay before and after the works</div>"
            "<div>Photo: Ann Example</div>";
        const std::string html = "<html><body><div class=\"content\">" + kParagraphs +
                                 (figure ? "<figure>" + parts + "</figure>" : "<div>" + parts + "</div>") +
                                 kParagraphs + "</div></body></html>";
        const Article article = extract_article(html);
        EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << article.text;
        for (const char* part : {"The quay before and after the works", "Photo: Ann Example"})
            EXPECT_EQ(article.text.find(part) != std::string::npos, figure) << part << "\n" << article.text;
    }
}

TEST(ReadableTextTest, CountsWhatGoesFromInsideALinkAsLinkTextGone) {
    // The gallery inside the link goes; what is left of the link is its short label, and the text
    // around it is no list of links for having held a long one.
    const std::string html =
        "<html><body><div class=\"content\">" + kParagraphs +
        "<div>The port authority published its own account of the works on Monday, with the costs, the dates "
        "and the names of the firms involved. <a href=/report><div><img src=1.jpg><img src=2.jpg><img "
        "src=3.jpg>"
        "The cranes, the quay and the yard as the report shows them, from the air, at dawn, at noon and at "
        "night, in every season of the year.</div>Read the report</a></div>" +
        kParagraphs + "</div></body></html>";
    const Article article = extract_article(html);
    EXPECT_NE(article.text.find("The port authority published its own account"), std::string::npos)
        << article.text;
    EXPECT_EQ(article.text.find("as the report shows them"), std::string::npos) << article.text;
}

TEST(ReadableTextTest, LeavesOutTheHeadingThatRepeatsTheTitle) {
    struct Case {
        const char* heading;
        bool kept;
    };
    // clang-format off
    const Case cases[] = {
        {"<h1>Cranes replaced on the eastern quay</h1>", false},
        {"<h2>Cranes replaced on the eastern quay, port says</h2>", false},
        {"<h1>Eastern quay cranes replaced</h1>", false},
        // Nearly all its words in the title, and long enough to be one.
        {"<h1>Eastern-quay cranes</h1>", false},
        // A heading that shares a word or two of the title is a heading of the text.
        {"<h2>Cranes</h2>", true},
        {"<h2>The eastern quay before the works</h2>", true},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string html =
            "<html><head><meta property=\"og:title\" content=\"Cranes replaced on the eastern quay\"></head>"
            "<body><article>" +
            std::string(c.heading) + kParagraphs + "</article></body></html>";
        const Article article = extract_article(html);
        const std::string heading = std::string(c.heading).substr(4, std::string(c.heading).size() - 9);
        EXPECT_NE(article.text.find("Dock workers"), std::string::npos) << c.heading;
        EXPECT_EQ(article.text.find(heading) != std::string::npos, c.kept) << c.heading << "\n"
                                                                           << article.text;
    }
    // A title that wraps the heading in a site's name and tagline still repeats it.
    const Article tagged = extract_article(
        "<html><head><title>Harbour News \xE2\x80\x94 Cranes replaced on the eastern quay \xE2\x80\x94 The "
        "port's "
        "own paper since 1901</title></head><body><article><h1>Cranes replaced on the eastern quay</h1>" +
        kParagraphs + "</article></body></html>");
    EXPECT_EQ(tagged.text.find("Cranes replaced on the eastern quay"), std::string::npos) << tagged.text;
    EXPECT_NE(tagged.text.find("Dock workers"), std::string::npos) << tagged.text;
    // Only the first: the title again further down is the text's own.
    const Article twice = extract_article(
        "<html><head><title>Cranes replaced on the eastern quay</title></head><body><article>"
        "<h1>Cranes replaced on the eastern quay</h1>" +
        kParagraphs +
        "<h2>Cranes replaced on the eastern quay</h2><p>A second part follows, about the yard.</p>"
        "</article></body></html>");
    EXPECT_EQ(twice.text.find("Cranes replaced on the eastern quay"),
              twice.text.rfind("Cranes replaced on the eastern quay"))
        << twice.text;
    EXPECT_NE(twice.text.find("Cranes replaced on the eastern quay"), std::string::npos) << twice.text;
}

TEST(ReadableTextTest, ReadsTitleAndSiteNameFromJsonLd) {
    const std::string html =
        "<html><head><title>Ignored title - Somewhere</title>"
        "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@graph\":["
        "{\"@type\":\"WebSite\",\"name\":\"Graph Site\"},"
        "{\"@type\":\"NewsArticle\",\"headline\":\"Cranes <b>arrive</b> at last\","
        "\"publisher\":{\"@type\":\"Organization\",\"name\":\"Harbour News Ltd\"}}]}</script>"
        "<meta property=\"og:title\" content=\"Open Graph title\"></head><body><article>" +
        kParagraphs + "</article></body></html>";
    const Article article = extract_article(html);
    EXPECT_EQ(article.title, "Cranes <b>arrive</b> at last");
    EXPECT_EQ(article.site_name, "Harbour News Ltd");
    EXPECT_NE(article.text.find("Dock workers"), std::string::npos);
}

TEST(ReadableTextTest, ReadsTitlesTheWaysPagesWriteThem) {
    struct Case {
        const char* head;
        const char* title;
    };
    // clang-format off
    const Case cases[] = {
        // JSON-LD in a CDATA section.
        {"<script type=\"application/ld+json\"> <![CDATA[{\"@type\":\"NewsArticle\",\"headline\":\"Cranes arrive at the quay\"}]]> </script>", "Cranes arrive at the quay"},
        // One property naming two keys.
        {"<meta property=\"x:title dc:title\" content=\"Dublin Core title\"><title>Other - Site</title>", "Dublin Core title"},
        {"<meta name=\"parsely-title\" content=\"Parsely title\"><title>Other - Site</title>", "Parsely title"},
        // The article's name is the site's; the headline is what the title element says.
        {"<title>Cranes replaced on the eastern quay | Harbour News</title><script type=\"application/ld+json\">{\"@type\":\"NewsArticle\",\"name\":\"Harbour News\",\"headline\":\"Cranes replaced on the eastern quay, port says\"}</script>", "Cranes replaced on the eastern quay, port says"},
        {"<title>Harbour News</title><script type=\"application/ld+json\">{\"@type\":\"NewsArticle\",\"name\":\"Cranes on the quay\",\"headline\":\"Cranes replaced on the eastern quay\"}</script>", "Cranes on the quay"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Article article =
            extract_article(std::string("<html><head>") + c.head + "</head><body><p>x</p></body></html>");
        EXPECT_EQ(article.title, c.title) << c.head;
    }
}

TEST(ReadableTextTest, FallsBackThroughMetaTagsTheTitleElementAndTheOnlyHeading) {
    struct Case {
        const char* head;
        const char* body;
        const char* title;
        std::optional<std::string> site;
    };
    // clang-format off
    const Case cases[] = {
        {"<meta property=\"og:title\" content=\" Meta  title \"><meta property=\"og:site_name\" content=\"Meta Site\"><title>T - S</title>", "", "Meta title", "Meta Site"},
        {"<meta name=\"twitter:title\" content=\"Twitter title\">", "", "Twitter title", std::nullopt},
        // A key said both ways: the property's value, whichever comes first.
        {"<meta name=\"DC.title\" content=\"Named\"><meta property=\"dc:title\" content=\"Property\">", "", "Property", std::nullopt},
        {"<meta property=\"og:title\" content=\"Property\"><meta name=\"og:title\" content=\"Named\">", "", "Property", std::nullopt},
        {"<title>A long enough article title here - The Site</title>", "", "A long enough article title here", std::nullopt},
        {"<title>The Site | A long enough article title here</title>", "", "A long enough article title here", std::nullopt},
        {"<title>Short</title>", "<h1>The only heading on the page</h1>", "The only heading on the page", std::nullopt},
        {"<title>News: Cranes replaced on the eastern quay</title>", "", "Cranes replaced on the eastern quay", std::nullopt},
        {"<script type=\"application/ld+json\">[{\"@type\":\"Organization\",\"name\":\"Org Name\"}]</script>", "", "", "Org Name"},
        {"<script type=\"application/ld+json\">{not json</script>", "", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Article article = extract_article(std::string("<html><head>") + c.head + "</head><body>" +
                                                c.body + "<p>x</p></body></html>");
        EXPECT_EQ(article.title, c.title) << c.head;
        EXPECT_EQ(article.site_name, c.site) << c.head;
    }
}

TEST(ReadableTextTest, ShortPagesGiveWhatTextTheyHave) {
    const Article article = extract_article(
        "<html><body><div class=\"sidebar\"><p>Only a little text, here.</p></div>"
        "<img src=a><img src=b></body></html>");
    EXPECT_NE(article.text.find("Only a little text, here."), std::string::npos) << article.text;
    EXPECT_EQ(extract_article("<html><body><img src=a></body></html>").text, "");
    EXPECT_EQ(extract_article("").text, "");
}

std::string nested(const std::string& tag, int depth) {
    std::string html = "<html><body>";
    for (int i = 0; i < depth; ++i)
        html += "<" + tag + ">";
    html += "Deep inside, a sentence that is long enough to count as a paragraph, with commas.";
    for (int i = 0; i < depth; ++i)
        html += "</" + tag + ">";
    return html + "</body></html>";
}

TEST(ReadableTextTest, SurvivesOneHundredThousandNestedTags) {
    // Bounded as the fetcher runs it: the parse stays quick even for tags it rescans its stack on.
    for (const char* tag : {"div", "b", "span", "p", "table", "math", "mi"}) {
        const Article article = extract_article(nested(tag, 100000));
        EXPECT_NE(article.text.find("Deep inside"), std::string::npos) << tag;
    }
    // Unbounded, the tree really is that deep: every walk must be a loop.
    ArticleOptions unbounded;
    unbounded.max_depth = 0;
    const Article deep = extract_article(nested("span", 100000), unbounded);
    EXPECT_NE(deep.text.find("Deep inside"), std::string::npos);
}

TEST(ReadableTextTest, PagesThatWouldMakeTheParseSlowStillReadTheirText) {
    // One element carrying a hundred thousand attributes, the first of them the one that matters.
    std::string many = "<html><body><div class=\"content\"";
    for (int i = 0; i < 100000; ++i)
        many += " a" + std::to_string(i) + "=x";
    many += "><p>" + kParagraphs + "</p></div></body></html>";
    const Article wide = extract_article(many);
    EXPECT_NE(wide.text.find("Harbour cranes along the eastern quay"), std::string::npos);
    EXPECT_EQ(wide.text.find("a99999"), std::string::npos);

    // Two hundred thousand paragraphs never closed.
    std::string unclosed = "<html><body>" + kParagraphs;
    for (int i = 0; i < 200000; ++i)
        unclosed += "<p>";
    unclosed += "</body></html>";
    const Article open = extract_article(unclosed);
    EXPECT_NE(open.text.find("automation of the yard, would be harder."), std::string::npos);

    // Past the time limit no further try begins: the text only a later, laxer try finds stays out.
    const std::string sidebar_only =
        "<html><body><div class=\"sidebar\"><p>Only a little text, here.</p></div></body></html>";
    ArticleOptions hurried;
    hurried.time_limit = std::chrono::milliseconds(0);
    EXPECT_EQ(extract_article(sidebar_only, hurried).text, "");
    EXPECT_NE(extract_article(sidebar_only).text.find("Only a little text"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
