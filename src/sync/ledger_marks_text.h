// The text of a review's ledger marks.
#pragma once

#include "sync/ledger_marks.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The marks of matches as write_diff_result writes its ledger_marks, written straight onto a text: a
// review can mark every one of its rows, so each run's fixed words are put together once, and the text's
// length is known before it is written.
class LedgerMarksText {
  public:
    explicit LedgerMarksText(const CreateLedger& ledger);
    // The length of the marks of `matches`, separated by commas.
    std::size_t size(const std::vector<RowMatch>& matches) const;
    void append(std::string& out, const std::vector<RowMatch>& matches) const;

  private:
    struct RunText {
        std::string made;     // from `,"kind":` to the record id of a made create
        std::string may;      // from `,"kind":` to the end of the words of one not confirmed
        std::string sync_id;  // from the end of the message to `"record_id":`
    };
    std::size_t id_size(std::string_view id) const;
    void append_id(std::string& out, std::string_view id) const;

    const CreateLedger& ledger_;
    std::vector<RunText> runs_;
    bool plain_ids_ = true;  // no id needs escaping
};

}  // namespace quorvel
