// Which mark a CSV file's numbers use for their decimals. The separator does not tell (a tab-separated
// file comes from every locale; a German user's comma-separated file quotes "12,5"), so each column's
// own values do: 12,5 and 1.234,5 are written with a decimal comma, 12.5 and 1,234.5 with a point, while
// 12.345 alone could be either.
#pragma once

#include "import/export_metadata.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class DecimalMark : std::uint8_t {
    Either,  // nothing tells: a number like 12.345 has two readings
    Point,
    Comma,
};

// The mark a number's text shows it was written with: Either for a text that does not tell (12.345,
// 1234, a text that is no number).
DecimalMark decimal_mark_shown(std::string_view text);

// The marks of a file's columns, from what its values show as they are read.
class DecimalMarkEvidence {
  public:
    // Only the columns that may hold numbers are looked at: every column of a file without a sidecar,
    // and the number columns (and untyped ones) of a file with one.
    DecimalMarkEvidence(const std::vector<std::string>& columns,
                        const std::optional<ExportMetadata>& metadata);
    void add(std::size_t column, std::string_view text) {
        // A column that has shown both marks is settled, like one that holds no numbers.
        if (seen_[column] >= 3) return;
        for (const char c : text)
            if (c == '.' || c == ',') {
                const DecimalMark mark = decimal_mark_shown(text);
                if (mark != DecimalMark::Either) seen_[column] |= mark == DecimalMark::Point ? 1 : 2;
                return;
            }
    }
    // Per column: the mark its values show; a column whose values show none, or both, takes the one the
    // file's number columns (as the sidecar types them) show, when they agree; where none shows one, a
    // file with a sidecar keeps the export's point; else Either.
    std::vector<DecimalMark> marks(const std::vector<std::string>& columns,
                                   const std::optional<ExportMetadata>& metadata) const;

  private:
    std::vector<std::uint8_t> seen_;  // per column: 1 a point seen, 2 a comma seen, 4 not looked at
};

}  // namespace quorvel
