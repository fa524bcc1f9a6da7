// A chart answer over the selected pools (the generator's query and the chart its result decides), and
// saving the page's PNG: standard base64 with canonical padding, PNG bytes only, an absolute path, written
// to a temporary file and renamed so a failed save never harms the file it would replace.
#pragma once

#include "assistant/assistant_model.h"
#include "core/file_write.h"
#include "data_pool/chart.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The model writes the query with no earlier turns; the pool engine is closed before the chart is described.
Result<ChartAnswer> answer_chart_question(const AssistantModelSource& source,
                                          const std::filesystem::path& pools_folder,
                                          const std::vector<std::string>& pool_ids, std::string_view question,
                                          const SqlGenerationOptions& options = {});

// IO_ERROR "invalid image data: {}" (bad base64, or "not a PNG image"), "couldn't save the image: {}"
// (a relative path, a file there that `when` does not let it replace or that is read-only, or the
// system's reason); nothing is written on any failure. A replaced file keeps its permission bits.
Status save_png_file(const std::string& dest_path, std::string_view base64_png,
                     WhenExists when = WhenExists::Refuse);

}  // namespace quorvel
