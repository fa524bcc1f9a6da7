// Field population: the sample query, one pass of value counts per field, the shares and their order.
#include "admin/field_population.h"

#include "admin/admin_fields.h"
#include "salesforce/rest_api.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

namespace jr = json_record;

namespace {

// Counts how often each text occurs: open addressing over one arena of the texts, so counting a value
// allocates nothing but the first copy of a new text.
class ValueCounter {
  public:
    // The table grows before the probe whenever one more text would fill over three quarters of
    // it, so an empty slot is left and the search below ends. With 64 slots, 48 texts fit; the
    // next call finds 49 * 4 = 196 above 64 * 3 = 192 and doubles the table, even if its text
    // turns out to be a known one.
    void add(std::string_view text) {
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();
        // A hash of 0 marks an empty slot, so the lowest bit is forced on. Two hashes that become
        // equal this way are still told apart by the text comparison below.
        const std::uint64_t hash = std::hash<std::string_view>{}(text) | 1;
        // Masking with size - 1 stands in for a modulo and wraps the probe round to slot 0. It
        // holds only while the slot count is a power of two, which grow() keeps.
        for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (slot.hash == 0) {
                slot = {hash, keep(text), 1};
                ++used_;
                break;
            }
            if (slot.hash == hash && slot.text == text) {
                ++slot.count;
                break;
            }
        }
        ++total_;
    }
    std::uint64_t total() const { return total_; }
    std::uint64_t distinct() const { return used_; }
    // Walks the whole table, empty slots included, since these hold a count of 0. The answer is 0
    // when nothing was counted.
    std::uint64_t highest() const {
        std::uint64_t most = 0;
        for (const Slot& slot : slots_)
            most = std::max(most, slot.count);
        return most;
    }

  private:
    struct Slot {
        std::uint64_t hash = 0;  // 0: empty
        std::string_view text;
        std::uint64_t count = 0;
    };
    static constexpr size_t kBlock = 1 << 20;

    // Copies a text to where it stays put for the counter's life, because the slots hold views and
    // the page or scratch string behind `text` goes away.
    std::string_view keep(std::string_view text) {
        // Texts above a quarter block (262,144 bytes) get a string of their own, so they neither
        // overrun a block nor waste much of one. Appending to a deque does not move its elements,
        // so earlier views stay valid; a vector of strings could break them.
        if (text.size() > kBlock / 4) {
            big_.emplace_back(text);
            return big_.back();
        }
        // The unused end of the previous block is given up, which is less than a quarter of it as
        // longer texts never come here. When `blocks_` reallocates, the pointers move but the
        // characters do not.
        if (blocks_.empty() || block_used_ + text.size() > kBlock) {
            blocks_.push_back(std::make_unique<char[]>(kBlock));
            block_used_ = 0;
        }
        char* at = blocks_.back().get() + block_used_;
        std::memcpy(at, text.data(), text.size());
        block_used_ += text.size();
        return {at, text.size()};
    }
    // Goes from 0 slots to 64, then doubles. The stored hashes are reused and the texts are not
    // compared, because the entries already differ from one another; the slots move while the
    // texts they view stay in place.
    void grow() {
        std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.hash == 0) continue;
            size_t at = slot.hash & (slots_.size() - 1);
            while (slots_[at].hash != 0)
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
    std::uint64_t total_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_used_ = 0;
    std::deque<std::string> big_;
};

}  // namespace

// Adding `whole` before dividing by twice `whole` does the rounding: for 2 of 3, (4000 + 3) / 6
// gives 667, returned as 66.7. The product part * 2000 must fit in 64 bits, which holds for parts
// up to about 9 * 10^15.
double share_in_tenths(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0;
    // floor(part * 1000 / whole + 1/2) without floating point, so 1 of 400 is exactly 3 tenths.
    const std::uint64_t tenths = (part * 2000 + whole) / (whole * 2);
    return static_cast<double>(tenths) / 10.0;
}

Result<FieldPopulationResult> analyse_field_population(const AdminOrg& org, const std::string& object_name,
                                                       std::uint64_t sample_limit) {
    // The name is pasted into the query text unquoted, so it is checked before the first call to
    // the org. The field names from the describe are checked below for the same reason.
    QV_TRY_STATUS(require_api_name(object_name, "object"));
    QV_TRY_ASSIGN(DescribeResponse describe, org.describe_sobject(object_name));
    std::vector<const SObjectField*> chosen = plain_value_fields(describe);
    for (const SObjectField* field : chosen)
        QV_TRY_STATUS(require_api_name(field->name, "field"));

    // One query for all fields when its text fits; otherwise one per list of fields that fits, each in Id
    // order so that every query samples the same records.
    const std::string tail = " FROM " + object_name + " LIMIT " + std::to_string(sample_limit);
    const std::string ordered_tail =
        " FROM " + object_name + " ORDER BY Id LIMIT " + std::to_string(sample_limit);
    // The 7 is the length of "SELECT ", so prefix, names and tail together stay within the limit.
    // Change it along with the query text built further down.
    std::vector<FieldNameList> lists = field_name_lists(chosen, kSoqlTextLimit - 7 - tail.size());
    const bool split = lists.size() > 1;
    // The ordered tail is 12 characters longer, so lists cut for the short tail could overshoot
    // the limit and are cut again.
    if (split) lists = field_name_lists(chosen, kSoqlTextLimit - 7 - ordered_tail.size());

    // Counter i belongs to `chosen[i]` throughout, whichever query delivers the value.
    std::vector<ValueCounter> counts(chosen.size());
    std::uint64_t sample_size = 0, total_size = 0;
    std::string scratch;
    // Null and the empty string count as not filled, while false and 0 count as values. A checkbox
    // that is false in all sampled records is thus 100 per cent populated with one distinct value.
    auto count_value = [&](size_t i, simdjson::dom::element value) {
        switch (value.type()) {
            case simdjson::dom::element_type::NULL_VALUE:
                return;
            case simdjson::dom::element_type::STRING: {
                std::string_view text = value.get_string().value_unsafe();
                if (!text.empty()) counts[i].add(text);
                return;
            }
            case simdjson::dom::element_type::BOOL:
                counts[i].add(value.get_bool().value_unsafe() ? std::string_view("true") : "false");
                return;
            default:
                // Numbers and the rest count by their compact JSON text, as a record tree writes them.
                scratch = to_record_json(value).dump();
                counts[i].add(scratch);
        }
    };
    // Counts the fields [first, first + count) of `chosen` over one query's records; the first query's
    // records make the sample.
    auto count_query = [&](const std::string& soql, size_t first, size_t count, bool sample) -> Status {
        // Each page is counted while it is alive: a value's text is copied once, when it is first seen.
        std::unordered_map<std::string_view, std::vector<size_t>> fields_by_name;
        // The keys view the names held by `describe`, which outlives the queries. The map is not
        // changed after this loop, so the pointers to its lists kept in `previous` stay valid.
        for (size_t i = first; i < first + count; ++i)
            fields_by_name[chosen[i]->name].push_back(i);
        static const std::vector<size_t> kNoFields;
        // Records of one answer list their members in the same order, so a member's fields are looked up
        // by name only where its name differs from the previous record's member at the same place.
        std::vector<std::pair<std::string_view, const std::vector<size_t>*>> previous;
        // Holds the number of the record that last counted each field. Records are numbered from
        // 1, so 0 means not yet, and nothing needs resetting between records.
        std::vector<std::uint64_t> seen_in(chosen.size(), 0);
        std::uint64_t records_seen = 0;
        bool first_page = true;
        return for_each_soql_page(
            org, soql, [&](simdjson::dom::array records, std::uint64_t total) -> Status {
                // The total is taken from the first page of the first query; later pages and the
                // other queries of a split leave it alone.
                if (first_page && sample) total_size = total;
                first_page = false;
                for (simdjson::dom::element record : records) {
                    ++records_seen;
                    // Counted before the object check, so an entry that is not an object still
                    // enlarges the sample while adding no values.
                    if (sample) ++sample_size;
                    simdjson::dom::object members;
                    if (record.get_object().get(members) != simdjson::SUCCESS) continue;
                    size_t at = 0;
                    for (simdjson::dom::key_value_pair member : members) {
                        // `at` never passes the end of `previous`: it moves by one per member, and
                        // a place not yet known is appended below.
                        if (at == previous.size() || previous[at].first != member.key) {
                            auto found = fields_by_name.find(member.key);
                            const std::vector<size_t>* fields =
                                found == fields_by_name.end() ? &kNoFields : &found->second;
                            // The name's view points into this page: keep the field's own name instead.
                            std::string_view name =
                                found == fields_by_name.end() ? std::string_view() : found->first;
                            if (at == previous.size())
                                previous.emplace_back(name, fields);
                            else
                                previous[at] = {name, fields};
                            // A member that was not asked for, such as the record's attributes, is
                            // remembered under an empty name. It therefore differs again in the
                            // next record and is looked up anew, which costs a lookup but keeps no
                            // view into a page that is gone.
                            if (found == fields_by_name.end()) {
                                ++at;
                                continue;
                            }
                        }
                        for (size_t i : *previous[at].second) {
                            // A repeated member counts once per record.
                            if (seen_in[i] == records_seen) continue;
                            seen_in[i] = records_seen;
                            count_value(i, member.value);
                        }
                        ++at;
                    }
                }
                return ok_status();
            });
    };
    if (lists.empty()) lists.push_back({});
    // Only the first query sets the sample size, which becomes the denominator for the fields of
    // the other queries too.
    for (size_t i = 0; i < lists.size(); ++i)
        QV_TRY_STATUS(count_query("SELECT " + lists[i].names + (split ? ordered_tail : tail), lists[i].first,
                                  lists[i].count, i == 0));

    FieldPopulationResult result;
    result.object_name = object_name;
    result.sample_size = sample_size;
    result.total_records = total_size;
    result.fields.reserve(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        FieldPopulation field;
        field.name = chosen[i]->name;
        field.label = chosen[i]->label;
        field.field_type = chosen[i]->field_type;
        field.updateable = chosen[i]->updateable;
        field.populated_count = counts[i].total();
        const std::uint64_t highest = counts[i].highest();
        field.sample_size = result.sample_size;
        field.distinct_count = counts[i].distinct();
        // The two shares have different denominators: the sample here, the filled values in the
        // next line. With 2000 records, 500 filled and 400 of those alike, the field is 25.0 per
        // cent populated and 80.0 per cent dominated.
        field.population_pct = share_in_tenths(field.populated_count, result.sample_size);
        field.dominant_pct = share_in_tenths(highest, field.populated_count);
        result.fields.push_back(std::move(field));
    }
    // The rounded shares are compared, so 1 and 2 filled of 2000 tie at 0.1 per cent. The stable
    // sort then leaves them in the order of `chosen`.
    std::stable_sort(result.fields.begin(), result.fields.end(),
                     [](const FieldPopulation& a, const FieldPopulation& b) {
                         return a.population_pct < b.population_pct;
                     });
    return result;
}

namespace {

// A named function rather than a variable, because the record codec in `result_shape` takes it as
// a template argument. The static is built on first use.
const jr::Shape<FieldPopulation>& field_shape() {
    static const jr::Shape<FieldPopulation> shape{
        "FieldPopulation",
        {
            jr::member("name", &FieldPopulation::name),
            jr::member("label", &FieldPopulation::label),
            jr::member("field_type", &FieldPopulation::field_type),
            jr::member("updateable", &FieldPopulation::updateable),
            jr::member("populated_count", &FieldPopulation::populated_count),
            jr::member("sample_size", &FieldPopulation::sample_size),
            jr::member<PercentCodec>("population_pct", &FieldPopulation::population_pct),
            jr::member("distinct_count", &FieldPopulation::distinct_count),
            jr::member<PercentCodec>("dominant_pct", &FieldPopulation::dominant_pct),
        }};
    return shape;
}

const jr::Shape<FieldPopulationResult>& result_shape() {
    static const jr::Shape<FieldPopulationResult> shape{
        "FieldPopulationResult",
        {
            jr::member("object_name", &FieldPopulationResult::object_name),
            jr::member("sample_size", &FieldPopulationResult::sample_size),
            jr::member("total_records", &FieldPopulationResult::total_records),
            jr::member<jr::ListCodec<jr::RecordCodec<FieldPopulation, field_shape>>>(
                "fields", &FieldPopulationResult::fields),
        }};
    return shape;
}

}  // namespace

jr::Json field_population_to_json(const FieldPopulationResult& result) {
    return jr::write_record(result, result_shape());
}

}  // namespace quorvel
