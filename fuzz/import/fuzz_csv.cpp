// Feeds arbitrary bytes to the CSV reader, the date readers and the sidecar reader.
#include "import/csv_reader.h"
#include "import/dates.h"
#include "import/export_metadata.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto reader = quorvel::CsvReader::from_memory(bytes);
    std::vector<std::string> fields;
    for (int i = 0; i < 10000; ++i) {
        auto more = reader->next_record(fields);
        if (!more.ok() || !*more) break;
        for (const auto& field : fields) {
            for (auto locale : {quorvel::DateLocale::Iso, quorvel::DateLocale::Us}) {
                if (auto value = quorvel::parse_datetime_text(field, locale))
                    (void)quorvel::format_utc_datetime(*value);
                if (auto date = quorvel::parse_locale_date(field, locale))
                    (void)quorvel::format_civil_date(*date);
            }
        }
    }
    (void)quorvel::parse_export_metadata_json(bytes);
    return 0;
}
