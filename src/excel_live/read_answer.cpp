// The "read" answer read event by event, with the whole-document parse kept for unusual shapes.
#include "excel_live/read_answer.h"

#include "excel_live/bridge_runner.h"
#include "excel_live/host_texts.h"

#include <cstdint>
#include <string>

namespace quorvel {
namespace {

// Takes the common shape: an object whose "rows", "links" and "base" are null or arrays of rows of
// plain values. Anything else stops the reading as `unusual`; a syntax error stops it with the parser's
// text in `error`.
class AnswerReader {
  public:
    using Json = nlohmann::json;

    explicit AnswerReader(ReadAnswer& out) : out_(out) {}
    bool unusual = false;
    std::optional<std::string> error;

    bool null() {
        if (skip_ || (depth_ == 1 && (member_ == kOther || member_ == kNone))) return true;
        if (depth_ == 1) return true;  // a grid of no rows, and no base sheet
        if (depth_ != 3) return stop();
        grid_->add_null();
        return true;
    }
    bool boolean(bool value) {
        if (!cell()) return !unusual;
        grid_->add_bool(value);
        return true;
    }
    bool number_integer(Json::number_integer_t value) {
        if (!cell()) return !unusual;
        grid_->add_integer(value);
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (!cell()) return !unusual;
        grid_->add_unsigned(value);
        return true;
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        if (!cell()) return !unusual;
        grid_->add_float(value);
        return true;
    }
    bool string(Json::string_t& value) {
        if (!cell()) return !unusual;
        grid_->add_text(value);
        return true;
    }
    bool binary(Json::binary_t&) { return stop(); }
    bool start_object(std::size_t) {
        if (skip_ || (depth_ == 1 && member_ == kOther)) return ++skip_, true;
        if (depth_ == 0) return depth_ = 1, true;
        return stop();
    }
    bool key(Json::string_t& name) {
        if (skip_ || depth_ != 1) return true;
        // A member named again counts as its last value, as in the parsed document.
        member_ = name == "rows" ? kRows : name == "links" ? kLinks : name == "base" ? kBase : kOther;
        if (member_ == kOther) return true;
        grid_ = member_ == kRows ? &out_.rows : member_ == kLinks ? &links_ : &base_;
        // The base sheet mostly holds the rows the data sheet holds at the same places: those are kept once.
        *grid_ = member_ == kBase ? out_.rows.sharing_arena() : CompactGrid();
        if (member_ == kBase) out_.base.reset();
        return true;
    }
    bool end_object() {
        if (skip_) return --skip_, true;
        depth_ = 0;
        out_.links = links_.to_grid();
        return true;
    }
    bool start_array(std::size_t) {
        if (skip_ || (depth_ == 1 && member_ == kOther)) return ++skip_, true;
        if (depth_ == 1) return depth_ = 2, true;
        if (depth_ == 2) {
            grid_->add_row();
            return depth_ = 3, true;
        }
        return stop();
    }
    bool end_array() {
        if (skip_) return --skip_, true;
        if (depth_ == 3) {
            if (member_ == kBase) base_.share_last_row(out_.rows);
            return depth_ = 2, true;
        }
        depth_ = 1;
        if (member_ == kBase) out_.base = std::move(base_);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        return false;
    }

  private:
    enum Member { kNone, kRows, kLinks, kBase, kOther };

    bool stop() {
        unusual = true;
        return false;
    }
    // Whether a plain value is a cell of a row; false for a value skipped (unusual stays false) and for
    // one of an unusual place.
    bool cell() {
        if (skip_ || (depth_ == 1 && member_ == kOther)) return false;
        if (depth_ != 3) return stop();
        return true;
    }

    ReadAnswer& out_;
    CompactGrid links_, base_;
    CompactGrid* grid_ = nullptr;
    Member member_ = kNone;
    int depth_ = 0;  // 1 in the document, 2 in a grid, 3 in a row
    int skip_ = 0;
};

AppError read_answer_error(const std::string& detail) {
    return make_app_error_owned(codes::kValidation, host_texts::host_error(detail));
}

}  // namespace

Result<ReadAnswer> read_answer_of_text(std::string_view text) {
    {
        ReadAnswer out;
        AnswerReader reader(out);
        const bool read = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
        if (read) return out;
        if (reader.error) return read_answer_error(*reader.error);
    }
    // An unusual shape: the document whole, as the tree reader takes it.
    BridgeJson document;
    try {
        document = BridgeJson::parse(text);
    } catch (const std::exception& e) {
        return read_answer_error(e.what());
    }
    ReadAnswer out;
    if (!document.is_object()) return out;
    auto member = [&](const char* key) {
        auto it = document.find(key);
        return it == document.end() ? BridgeJson() : std::move(*it);
    };
    out.links = take_grid(member("links"));
    out.rows = CompactGrid(take_grid(member("rows")));
    BridgeJson base = member("base");
    if (base.is_array()) out.base = CompactGrid(take_grid(std::move(base)));
    return out;
}

}  // namespace quorvel
