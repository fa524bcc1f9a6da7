// The tag stripper and the markup rewrite that every parse goes through.
#include "web/markup_rewrite.h"
#include "web/strip_tags.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(StripTagsTest, CutsTagsScriptsAndStylesByTheText) {
    struct Case {
        const char* html;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"<p>Hello <b>wor</b>ld</p>", "Hello wor ld"},
        {"<p>one</p>\n\n  <p>two</p>", "one two"},
        {"a <SCRIPT>var x = '<p>';</SCRIPT> b <Style>p{}</sTyLe> c", "a b c"},
        {"a <script>never closed <p>b</p>", "a"},
        {"a <span b", "a"},
        {"x > y &amp; z", "x > y &amp; z"},
        {"<!-- note > after --> text", "after --> text"},
        {"<title>Head</title>body", "Head body"},
        {"tab\there\xC2\xA0nbsp", "tab here nbsp"},
        {"", ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(strip_tags_text(c.html), c.text) << c.html;
}

TEST(MarkupRewriteTest, WritesTagsOnlyWhereItSawThem) {
    struct Case {
        const char* html;
        const char* rewritten;
    };
    // clang-format off
    const Case cases[] = {
        {"<P CLASS=a id='b' data-x=\"q&quot;\">t</P>", "<p class=\"a\" id=\"b\" data-x=\"q&quot;\">t</p>"},
        {"a < b <3", "a &lt; b &lt;3"},
        {"<!-- <div> --><!--><p>x", "<p>x"},
        {"<!DOCTYPE html><?xml x?><![CDATA[y]]>z", "z"},
        {"<a title=\"x>y\">l</a>", "<a title=\"x>y\">l</a>"},
        {"<script>if (a<b) x('</div>')</script>", "<script>if (a\\u003cb) x('\\u003c/div>')</script>"},
        {"<style>p{} <b></style>", "<style>p{} &lt;b></style>"},
        {"<title>a<b>c</title >", "<title>a&lt;b>c</title>"},
        {"<p>a<svg><g><text>s</text></g></svg>b", "<p>ab"},
        {"<br/><img src=x />", "<br><img src=\"x\">"},
        {"<p>cut <a href=\"never", "<p>cut "},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_markup(c.html), std::string("<!DOCTYPE html>") + c.rewritten) << c.html;
}

TEST(MarkupRewriteTest, WritesAFormulaAsItsTextInASpanOfItsOwn) {
    // The parser never meets MathML: a formula is its symbols, a blank for each tag, without the
    // annotation that says it again, however its markup ends.
    struct Case {
        const char* html;
        const char* text;  // the span's text with each run of blanks one blank
        const char* after = "b";
    };
    // clang-format off
    const Case cases[] = {
        {"<math><mi>x</mi><mo>=</mo><msup><mi>y</mi><mn>2</mn></msup></math>", " x = y 2 "},
        {"<math><semantics><mi>y</mi><annotation encoding=\"TeX\">y^2</annotation>"
         "<annotation-xml><p>y</p></annotation-xml></semantics></math>", " y "},
        {"<math alttext=\"a>b\"><mi title=\"c>d\">a</mi><mo><</mo><!-- x --><mi>b</mi></math>", " a &lt; b "},
        {"<math><math><mi>x</mi></math><mtext>tail</mtext></math>", " x tail "},
        {"<math><mi>never closed", " never closedb", ""},
    };
    // clang-format on
    const std::string open = std::string("<span ") + kFormulaAttribute + ">";
    for (const auto& c : cases) {
        const std::string out = rewrite_markup(std::string("<p>a") + c.html + "b");
        const size_t from = out.find(open), to = out.find("</span>");
        ASSERT_NE(from, std::string::npos) << out;
        ASSERT_NE(to, std::string::npos) << out;
        std::string text;
        for (char ch : out.substr(from + open.size(), to - from - open.size()))
            if (ch != ' ' || text.empty() || text.back() != ' ') text += ch;
        EXPECT_EQ(text, c.text) << c.html;
        EXPECT_EQ(out.substr(0, from), "<!DOCTYPE html><p>a") << c.html;
        EXPECT_EQ(out.substr(to), std::string("</span>") + c.after) << c.html;
    }
}

TEST(MarkupRewriteTest, BoundsNestingButKeepsTheText) {
    std::string deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<div>";
    deep += "core";
    for (int i = 0; i < 2000; ++i)
        deep += "</div>";
    const std::string out = rewrite_markup(deep, 16);
    size_t opened = 0;
    for (size_t at = out.find("<div>"); at != std::string::npos; at = out.find("<div>", at + 1))
        ++opened;
    EXPECT_EQ(opened, 16u);
    EXPECT_NE(out.find("core"), std::string::npos);
    // Closed elements free their depth again; implied closes of paragraphs and items count too.
    std::string siblings;
    for (int i = 0; i < 100; ++i)
        siblings += "<div><p>one<p>two<ul><li>a<li>b</ul></div>";
    EXPECT_EQ(rewrite_markup(siblings, 8), "<!DOCTYPE html>" + siblings);
}

TEST(MarkupRewriteTest, KeepsOnlyTheFirstAttributesOfAnElement) {
    std::string html = "<div";
    std::string kept;
    for (size_t i = 0; i < 100000; ++i) {
        const std::string attr = " a" + std::to_string(i) + "=\"v\"";
        html += attr;
        if (i < kMaxMarkupAttributes) kept += attr;
    }
    html += ">text</div><p id=\"next\">more</p>";
    EXPECT_EQ(rewrite_markup(html), "<!DOCTYPE html><div" + kept + ">text</div><p id=\"next\">more</p>");
}

TEST(MarkupRewriteTest, LeavesOutTagsPastTheElementLimitButKeepsTheirText) {
    std::string html, expected = "<!DOCTYPE html>";
    for (size_t i = 0; i < kMaxMarkupElements + 10; ++i) {
        html += "<i>w</i>";
        expected += i < kMaxMarkupElements ? "<i>w</i>" : "w";
    }
    EXPECT_EQ(rewrite_markup(html), expected);
    EXPECT_EQ(rewrite_markup(html, 0), "<!DOCTYPE html>" + html);
}

}  // namespace
}  // namespace quorvel
