// An HTML page parsed by gumbo and laid out flat: every node in document order with its parent and the
// end of its subtree, so that walks over it are loops, never recursion, however deep the page nests.
#pragma once

#include "web/markup_rewrite.h"

#include <gumbo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class HtmlDocument {
  public:
    struct Node {
        const GumboNode* node = nullptr;
        int32_t parent = -1;               // -1 for the document
        int32_t end = 0;                   // one past the last node of this subtree
        GumboTag tag = GUMBO_TAG_UNKNOWN;  // GUMBO_TAG_UNKNOWN for text too
        bool is_text = false;              // text, white space or CDATA
    };

    // Any text parses (the markup is first rewritten, see markup_rewrite.h); index 0 is the document.
    // `max_depth` 0 leaves the depth unbounded, which only tests of deep trees want.
    explicit HtmlDocument(std::string_view html, size_t max_depth = kMaxMarkupDepth);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    const std::vector<Node>& nodes() const { return nodes_; }
    size_t size() const { return nodes_.size(); }
    const Node& operator[](size_t i) const { return nodes_[i]; }

    // A text node's text (entities decoded); empty for elements.
    std::string_view text(size_t i) const;
    std::optional<std::string_view> attribute(size_t i, const char* name) const;
    // The first element with this tag, in document order.
    std::optional<size_t> find(GumboTag tag) const;

  private:
    class Arena;
    std::unique_ptr<Arena> arena_;  // only for unbounded depth
    std::string markup_;            // gumbo's nodes point into it
    GumboOptions options_;
    GumboOutput* output_ = nullptr;
    std::vector<Node> nodes_;
};

}  // namespace quorvel
