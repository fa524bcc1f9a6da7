// Generated records of the DuckDB-backed fake org: one random stream per seed (splitmix64, so the same
// seed writes the same records on every machine), dates spread around the org's today.
#include "support/duckdb_org.h"

#include <cstdio>
#include <numeric>

namespace quorvel::testing {

namespace {

using namespace std::chrono;

class Stream {
  public:
    explicit Stream(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    bool percent(unsigned chance) { return below(100) < chance; }
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[below(N)];
    }

  private:
    std::uint64_t state_;
};

const char* const kFirst[] = {"Ada",  "Ben",   "Chloe", "Dev",  "Elena", "Farid", "Grace",
                              "Hiro", "Ines",  "Jonas", "Kira", "Luca",  "Maya",  "Nils",
                              "Olga", "Pavel", "Quinn", "Rosa", "Sami",  "Tara"};
const char* const kLast[] = {"Adler",  "Brandt",  "Costa",  "Dubois",   "Engel", "Fischer", "Garcia",
                             "Hansen", "Ivanova", "Jensen", "Kowalski", "Laine", "Moreau",  "Novak",
                             "Okafor", "Petrov",  "Quint",  "Rossi",    "Silva", "Tanaka"};
const char* const kTitles[] = {"Account Executive", "Sales Manager", "SDR", "VP Sales", "Solutions Engineer"};
const char* const kWords[] = {"Blue",  "North",   "Summit", "Harbor", "Iron",
                              "Maple", "Quantum", "River",  "Stone",  "Vertex"};
const char* const kSuffixes[] = {"Labs",  "Group",     "Systems", "Partners",
                                 "Foods", "Logistics", "Media",   "Energy"};
const char* const kIndustries[] = {"Technology", "Retail",     "Manufacturing",
                                   "Finance",    "Healthcare", "Energy"};
const char* const kTypes[] = {"Customer", "Prospect", "Partner"};
const char* const kCountries[] = {"Germany", "France", "United States", "Japan", "Brazil", "Canada"};
const char* const kProducts[] = {"Renewal", "Expansion", "New Business", "Pilot", "Services"};
const char* const kOpenStages[] = {"Prospecting", "Qualification", "Needs Analysis", "Proposal",
                                   "Negotiation"};

// An 18-character id with the object's key prefix.
std::string make_id(const char* prefix, std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%sDk%010zuQAV", prefix, n);
    return text;
}

std::string day_text(sys_days day) {
    const year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::string stamp_text(sys_days day, Stream& stream) {
    char text[16];
    std::snprintf(text, sizeof text, " %02zu:%02zu:%02zu", stream.below(24), stream.below(60),
                  stream.below(60));
    return day_text(day) + text;
}

std::string lower_text(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

Status DuckDbOrg::seed(const OrgSize& size) {
    const auto& schema = fake_org_schema();
    Stream stream(size.seed);
    const sys_days today = today_;
    auto days_ago = [&](std::size_t most) { return today - days{static_cast<int>(stream.below(most + 1))}; };

    // Users, some deactivated: a shuffled pick so they are spread over the id range.
    std::vector<std::size_t> order(size.users);
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[stream.below(i)]);
    std::vector<bool> inactive(size.users, false);
    for (std::size_t i = 0; i < std::min(size.inactive_users, size.users); ++i)
        inactive[order[i]] = true;
    std::vector<std::string> user_ids;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t n = 0; n < size.users; ++n) {
        std::string first = stream.pick(kFirst), last = stream.pick(kLast);
        std::string login = lower_text(first + "." + last) + std::to_string(n + 1) + "@bigorg.example";
        user_ids.push_back(make_id("005", n + 1));
        rows.push_back(
            {user_ids.back(), first + " " + last, login, login, stream.pick(kTitles),
             inactive[n] ? "false" : "true",
             stamp_text(inactive[n] ? today - days{200 + static_cast<int>(stream.below(500))} : days_ago(30),
                        stream),
             stamp_text(days_ago(2000), stream)});
    }
    QV_TRY_STATUS(append_rows(schema[0], rows));
    auto owner = [&] { return user_ids.empty() ? std::string() : user_ids[stream.below(user_ids.size())]; };

    rows.clear();
    std::vector<std::string> account_ids, account_names;
    for (std::size_t n = 0; n < size.accounts; ++n) {
        account_ids.push_back(make_id("001", n + 1));
        account_names.push_back(std::string(stream.pick(kWords)) + " " + stream.pick(kWords) + " " +
                                stream.pick(kSuffixes) + " " + std::to_string(n + 1));
        const sys_days created = days_ago(1500);
        rows.push_back({account_ids.back(), account_names.back(), owner(),
                        stream.percent(10) ? "" : stream.pick(kIndustries), stream.pick(kTypes),
                        stream.pick(kCountries),
                        stream.percent(15) ? "" : "+49 30 " + std::to_string(100000 + n),
                        "https://account" + std::to_string(n + 1) + ".example",
                        stream.percent(30) ? "" : std::to_string((1 + stream.below(400)) * 50000) + ".0",
                        stream.percent(15) ? "" : day_text(days_ago(720)), stamp_text(created, stream),
                        stamp_text(days_ago(300), stream)});
    }
    QV_TRY_STATUS(append_rows(schema[1], rows));
    auto account = [&]() -> std::size_t {
        return account_ids.empty() ? SIZE_MAX : stream.below(account_ids.size());
    };

    rows.clear();
    for (std::size_t n = 0; n < size.contacts; ++n) {
        std::string first = stream.pick(kFirst), last = stream.pick(kLast);
        std::string email = lower_text(first + "." + last) + std::to_string(n + 1) + "@mail.example";
        if (stream.percent(3)) email = lower_text(first) + " at mail.example";
        if (stream.percent(10)) email.clear();
        const std::size_t a = stream.percent(5) ? SIZE_MAX : account();
        rows.push_back({make_id("003", n + 1), first, last, first + " " + last, email,
                        stream.percent(30) ? "" : "+1 555 " + std::to_string(1000000 + n),
                        stream.percent(60) ? "" : "+1 555 " + std::to_string(2000000 + n),
                        stream.pick(kTitles), a == SIZE_MAX ? "" : account_ids[a], owner(),
                        stream.percent(20) ? "" : day_text(days_ago(540)), stamp_text(days_ago(1500), stream),
                        stamp_text(days_ago(300), stream)});
    }
    QV_TRY_STATUS(append_rows(schema[2], rows));

    rows.clear();
    for (std::size_t n = 0; n < size.opportunities; ++n) {
        const std::size_t a = stream.percent(3) ? SIZE_MAX : account();
        const bool closed = stream.percent(40);
        const bool won = closed && stream.percent(50);
        std::string stage = closed ? (won ? "Closed Won" : "Closed Lost") : stream.pick(kOpenStages);
        const int probability = closed ? (won ? 100 : 0) : 10 + 20 * static_cast<int>(stream.below(5));
        const sys_days close =
            closed ? days_ago(720) : today + days{static_cast<int>(stream.below(421)) - 180};
        rows.push_back(
            {make_id("006", n + 1),
             (a == SIZE_MAX ? std::string("Direct deal") : account_names[a]) + " - " + stream.pick(kProducts),
             a == SIZE_MAX ? "" : account_ids[a], owner(), stage,
             stream.percent(5) ? "" : std::to_string((1 + stream.below(500)) * 250) + ".0",
             std::to_string(probability), day_text(close), closed ? "true" : "false", won ? "true" : "false",
             stream.percent(15) ? "" : day_text(days_ago(400)), stamp_text(days_ago(900), stream),
             stamp_text(days_ago(200), stream)});
    }
    return append_rows(schema[3], rows);
}

}  // namespace quorvel::testing
