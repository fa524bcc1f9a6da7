// Parsing with gumbo and flattening the tree without recursion. Gumbo releases its tree recursively,
// one call per level, so only a tree of bounded depth is handed back to it.
#include "web/html_document.h"

#include <cstdlib>
#include <utility>

namespace quorvel {

// Bump allocation in large blocks: gumbo makes many small allocations and frees them all at the end.
class HtmlDocument::Arena {
  public:
    ~Arena() {
        for (void* block : blocks_)
            std::free(block);
    }

    void* allocate(size_t size) {
        size = (size + 15) & ~size_t{15};
        if (size > kBlockSize / 4) return own_block(size);
        if (left_ < size) {
            current_ = static_cast<char*>(own_block(kBlockSize));
            left_ = kBlockSize;
        }
        void* out = current_;
        current_ += size;
        left_ -= size;
        return out;
    }

    static void* gumbo_allocate(void* arena, size_t size) {
        return static_cast<Arena*>(arena)->allocate(size);
    }
    static void gumbo_free(void*, void*) {}

  private:
    static constexpr size_t kBlockSize = 1 << 20;

    void* own_block(size_t size) {
        void* block = std::malloc(size);
        if (!block) std::abort();  // gumbo has no way to report it, and no exception may cross its C code
        blocks_.push_back(block);
        return block;
    }

    std::vector<void*> blocks_;
    char* current_ = nullptr;
    size_t left_ = 0;
};

HtmlDocument::HtmlDocument(std::string_view html, size_t max_depth)
    : arena_(std::make_unique<Arena>()),
      markup_(rewrite_markup(html, max_depth)),
      options_(kGumboDefaultOptions) {
    options_.allocator = &Arena::gumbo_allocate;
    options_.deallocator = &Arena::gumbo_free;
    options_.userdata = arena_.get();
    options_.max_errors = 0;
    output_ = gumbo_parse_with_options(&options_, markup_.data(), markup_.size());

    // Pre-order with an explicit stack of (node index, next child).
    struct Frame {
        size_t index;
        unsigned next;
    };
    nodes_.push_back({output_->document, -1, 0, GUMBO_TAG_UNKNOWN, false});
    std::vector<Frame> stack{{0, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboNode* node = nodes_[frame.index].node;
        const GumboVector* children =
            node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
            : (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
                ? &node->v.element.children
                : nullptr;
        if (!children || frame.next >= children->length) {
            nodes_[frame.index].end = static_cast<int32_t>(nodes_.size());
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
        const auto parent = static_cast<int32_t>(frame.index);
        if (child->type == GUMBO_NODE_COMMENT) continue;
        Node entry;
        entry.node = child;
        entry.parent = parent;
        if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
            entry.tag = child->v.element.tag;
            nodes_.push_back(entry);
            stack.push_back({nodes_.size() - 1, 0});  // `frame` is not used past this point
        } else {
            entry.is_text = true;
            entry.end = static_cast<int32_t>(nodes_.size() + 1);
            nodes_.push_back(entry);
        }
    }
}

HtmlDocument::~HtmlDocument() {
    if (!arena_ && output_) gumbo_destroy_output(&options_, output_);
}

std::string_view HtmlDocument::text(size_t i) const {
    const Node& n = nodes_[i];
    if (!n.is_text) return {};
    return n.node->v.text.text;
}

std::optional<std::string_view> HtmlDocument::attribute(size_t i, const char* name) const {
    const Node& n = nodes_[i];
    if (n.is_text || n.parent < 0) return std::nullopt;
    const GumboAttribute* attr = gumbo_get_attribute(&n.node->v.element.attributes, name);
    if (!attr) return std::nullopt;
    return std::string_view(attr->value);
}

std::optional<size_t> HtmlDocument::find(GumboTag tag) const {
    for (size_t i = 1; i < nodes_.size(); ++i)
        if (!nodes_[i].is_text && nodes_[i].tag == tag) return i;
    return std::nullopt;
}

}  // namespace quorvel
