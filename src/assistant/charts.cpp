// Chart answers and PNG saving.
#include "assistant/charts.h"

#include "assistant/pool_answers.h"
#include "core/file_write.h"

#include <sodium.h>

namespace quorvel {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

AppError io_error(std::string message) {
    return make_app_error_owned(codes::kIo, std::move(message));
}

}  // namespace

Result<ChartAnswer> answer_chart_question(const AssistantModelSource& source,
                                          const std::filesystem::path& pools_folder,
                                          const std::vector<std::string>& pool_ids, std::string_view question,
                                          const SqlGenerationOptions& options) {
    QV_TRY_ASSIGN(AssistantModel model, source());
    GeneratedQuery query;
    {
        QV_TRY_ASSIGN(PoolQueryEngine pools, open_selected_pools(pools_folder, pool_ids));
        ModelSqlWriter writer(model);
        QV_TRY_ASSIGN(query, generate_pool_sql(writer, pools.source, pools.tables, question, {}, options));
    }
    ChartSpec spec = chart_spec_for(query.columns, query.rows, question);
    return ChartAnswer{std::move(query), std::move(spec)};
}

Status save_png_file(const std::string& dest_path, std::string_view base64_png, WhenExists when) {
    std::string bytes(base64_png.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    const int rc =
        sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64_png.data(),
                          base64_png.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != base64_png.data() + base64_png.size())
        return io_error("invalid image data: not valid base64 with canonical padding");
    bytes.resize(length);
    // Any page script can call this, so only image bytes reach the disk, and only at a full path.
    if (!std::string_view(bytes).starts_with(kPngSignature))
        return io_error("invalid image data: not a PNG image");
    const std::filesystem::path path(dest_path);
    if (!path.is_absolute()) return io_error("couldn't save the image: the path is not absolute");
    if (auto failure = write_user_file(path, bytes, when))
        return io_error("couldn't save the image: " + *failure);
    return ok_status();
}

}  // namespace quorvel
