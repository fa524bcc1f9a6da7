// The main road end to end in browser mode: 100,000 Account records x 20 fields served by the loopback
// fake org in pages of 2,000, then six commands over POST /ipc (query, CSV and XLSX export, reading both
// files back, the diff of an edited file with 1% changed). The application runs in a child process so its
// memory is measured alone; the peers (Python's json, csv and openpyxl, DuckDB's own COPY) run beside it in
// the same run. Two text fields hold names as real orgs write them (Łódź, Ørsted, 株式会社 東京テック, São
// Paulo). Each figure is the minimum of QUORVEL_BENCH_RUNS runs (default 3) and is printed with its ratio to
// the peer and the target. The query is also read in Chromium as the page reads it (fetch, text(),
// JSON.parse), beside the floor: the same reply bytes from a trivial server, read the same way in the same
// page, in turns. QUORVEL_BENCH_ONLY=csv measures the CSV export and its peer alone (the query runs once
// for its records), for profiling that row; QUORVEL_BENCH_ONLY=query measures the query alone: the back
// end, the page in Chromium beside its floor, and Python.
#include "core/memory_release.h"
#include "data_pool/duckdb.h"
#include "support/fake_salesforce.h"
#include "support/ipc_app.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef QUORVEL_BENCH_SOURCE_DIR
#error "QUORVEL_BENCH_SOURCE_DIR names the folder of this file"
#endif
#ifndef QUORVEL_EXECUTABLE
#error "QUORVEL_EXECUTABLE names the built quorvel executable"
#endif

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kPages = 50, kPageSize = 2000, kFields = 20;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kToken = "bench-token";
// Names with characters above U+00FF, and Latin-1 ones, as real orgs hold them.
constexpr const char* kPlaceNames[] = {"Łódź", "Ørsted", "株式会社 東京テック", "São Paulo"};

std::string record_id(size_t n) {
    char id[19];
    std::snprintf(id, sizeof id, "001B%011zuAAA", n);
    return id;
}

nlohmann::json make_record(size_t n) {
    nlohmann::json record = {
        {"attributes",
         {{"type", "Account"}, {"url", "/services/data/v62.0/sobjects/Account/" + record_id(n)}}},
        {"Id", record_id(n)}};
    for (size_t f = 1; f < kFields; ++f) {
        std::string key = "Field" + std::to_string(f) + "__c";
        if (f % 4 == 0)
            record[key] = static_cast<double>(n) * 1.5;
        else if (f % 4 == 1)
            record[key] = n % 2 == 0;
        else if (f == 19)
            record[key] = {{"attributes", {{"type", "User"}}}, {"Name", "Owner " + std::to_string(n % 50)}};
        else if (f == 2 || f == 3)
            record[key] =
                std::string(kPlaceNames[(n + f) % std::size(kPlaceNames)]) + " " + std::to_string(n);
        else
            record[key] = "value " + std::to_string(n) + " of field " + std::to_string(f) + " for the bench";
    }
    return record;
}

std::string make_page(size_t index) {
    nlohmann::json records = nlohmann::json::array();
    for (size_t r = 0; r < kPageSize; ++r)
        records.push_back(make_record(index * kPageSize + r));
    nlohmann::json page = {
        {"totalSize", kPages * kPageSize}, {"done", index + 1 == kPages}, {"records", records}};
    if (index + 1 < kPages)
        page["nextRecordsUrl"] = "/services/data/v62.0/query/page-" + std::to_string(index + 1);
    return page.dump();
}

nlohmann::json account_describe() {
    nlohmann::json fields = nlohmann::json::array();
    auto field = [&](const std::string& name, const std::string& type, bool updateable) {
        fields.push_back({{"name", name},
                          {"label", name},
                          {"type", type},
                          {"nillable", true},
                          {"updateable", updateable},
                          {"createable", updateable},
                          {"defaultedOnCreate", false},
                          {"restrictedPicklist", false},
                          {"picklistValues", nlohmann::json::array()},
                          {"filterable", true},
                          {"sortable", true},
                          {"relationshipName", nullptr},
                          {"referenceTo", nlohmann::json::array()}});
    };
    field("Id", "id", false);
    for (size_t f = 1; f < kFields; ++f) {
        std::string name = "Field" + std::to_string(f) + "__c";
        field(name,
              f % 4 == 0   ? "double"
              : f % 4 == 1 ? "boolean"
              : f == 19    ? "reference"
                           : "string",
              f != 19);
    }
    return {{"name", "Account"}, {"label", "Account"}, {"labelPlural", "Accounts"},
            {"queryable", true}, {"fields", fields},   {"childRelationships", nlohmann::json::array()}};
}

// Every record's members rendered once ("name":value, in the order nlohmann writes them), so an id query
// is answered by joining text: the fake org's cost must not weigh on the diff nor on its Python peer.
class RenderedRecords {
  public:
    RenderedRecords() {
        const size_t count = kPages * kPageSize;
        bounds_.reserve(count * (kFields + 2));
        text_.reserve(count * 1100);
        for (size_t n = 0; n < count; ++n) {
            const nlohmann::json record = make_record(n);
            if (n == 0)
                for (const auto& member : record.items())
                    names_.push_back(member.key());
            for (const auto& member : record.items()) {
                bounds_.push_back(static_cast<uint32_t>(text_.size()));
                text_ += nlohmann::json(member.key()).dump();
                text_ += ':';
                text_ += member.value().dump();
            }
            bounds_.push_back(static_cast<uint32_t>(text_.size()));
        }
    }
    size_t count() const { return kPages * kPageSize; }
    // The position of a member name among every record's members, or none.
    std::optional<size_t> member(const std::string& name) const {
        auto at = std::find(names_.begin(), names_.end(), name);
        if (at == names_.end()) return std::nullopt;
        return static_cast<size_t>(at - names_.begin());
    }
    std::string_view piece(size_t n, size_t member) const {
        const size_t at = n * (names_.size() + 1) + member;
        return std::string_view(text_).substr(bounds_[at], bounds_[at + 1] - bounds_[at]);
    }

  private:
    std::vector<std::string> names_;
    std::string text_;
    std::vector<uint32_t> bounds_;
};

// Answers "SELECT a, b FROM Account WHERE Id IN ('x', 'y')" with those records and fields (plus their
// "attributes"), the text nlohmann would write for them.
testing::FakeReply answer_id_query(const RenderedRecords& rendered, const std::string& soql) {
    const std::string from = " FROM Account WHERE Id IN (";
    const size_t at_from = soql.find(from);
    if (soql.rfind("SELECT ", 0) != 0 || at_from == std::string::npos)
        return {400, R"([{"errorCode":"MALFORMED_QUERY"}])"};
    std::vector<size_t> members = {*rendered.member("attributes")};
    std::stringstream select(soql.substr(7, at_from - 7));
    for (std::string name; std::getline(select, name, ',');)
        if (auto member = rendered.member(name.substr(name.find_first_not_of(' '))))
            members.push_back(*member);
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    std::string body = R"({"done":true,"records":[)";
    size_t total = 0;
    for (size_t at = soql.find('\'', at_from); at != std::string::npos;) {
        const size_t end = soql.find('\'', at + 1);
        if (end == std::string::npos) break;
        const size_t n = std::stoul(soql.substr(at + 5, 11));
        if (n < rendered.count()) {
            body += total++ == 0 ? "{" : ",{";
            for (size_t i = 0; i < members.size(); ++i) {
                if (i > 0) body += ',';
                body += rendered.piece(n, members[i]);
            }
            body += '}';
        }
        at = soql.find('\'', end + 1);
    }
    body += R"(],"totalSize":)" + std::to_string(total) + "}";
    return {200, std::move(body)};
}

// Salesforce takes request lines up to 16,384 bytes and a diff's batch of 500 ids travels in one, but
// cpp-httplib (the fake org) stops at 8,192. This small HTTP/1.1 server on 127.0.0.1 answers the diff's
// describe and id queries as the org would, on keep-alive connections.
class LongLineOrg {
  public:
    LongLineOrg() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 64);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        describe_ = account_describe().dump();
        std::thread([this] {
            for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;)
                std::thread([this, client] { serve(client); }).detach();
        }).detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    static std::string decoded(const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }
    void serve(int client) {
        std::string pending;
        char buffer[65536];
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0) {
                    close(client);
                    return;
                }
                pending.append(buffer, static_cast<size_t>(got));
            }
            const std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            const size_t space = head.find(' '), target_end = head.find(' ', space + 1);
            const std::string target = head.substr(space + 1, target_end - space - 1);
            testing::FakeReply reply{404, "[]"};
            if (target.find("/describe") != std::string::npos) {
                reply = {200, describe_};
            } else if (size_t q = target.find("?q="); q != std::string::npos) {
                reply = answer_id_query(rendered_, decoded(target.substr(q + 3)));
            }
            std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                                   " OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
            if (write(client, response.data(), response.size()) < 0) {
                close(client);
                return;
            }
        }
    }
    int listener_ = -1;
    int port_ = 0;
    std::string describe_;
    RenderedRecords rendered_;
};

long status_kib(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

void reset_peak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

double cpu_seconds_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    long user = 0, sys = 0;
    fields >> user >> sys;
    return double(user + sys) / double(sysconf(_SC_CLK_TCK));
}

double since(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

double python_anchor(const std::string& args) {
    std::string command = std::string(kPython) + " " QUORVEL_BENCH_SOURCE_DIR "/anchors.py " + args;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return -1;
    char line[128] = {0};
    double seconds = -1;
    if (std::fgets(line, sizeof line, out)) seconds = std::atof(line);
    if (pclose(out) != 0) return -1;
    return seconds;
}

// The child: the application on a free port; reads the org's address, answers "port token", runs until
// its input closes.
[[noreturn]] void run_app_child(const fs::path& data_dir, int from_parent, int to_parent) {
    tune_process_memory();
    FILE* in = fdopen(from_parent, "r");
    char urls[512] = {0};
    if (!std::fgets(urls, sizeof urls, in)) std::_Exit(1);
    std::string instance_url(urls);
    instance_url.erase(instance_url.find_last_not_of("\n") + 1);
    const std::string diff_url = instance_url.substr(instance_url.find(' ') + 1);
    instance_url.resize(instance_url.find(' '));
    fs::create_directories(data_dir);
    {
        testing::IpcApp app(data_dir);
        app.connect(instance_url, "bench", kToken);
        app.connect(diff_url, "bench-diff", kToken);
        std::string hello = std::to_string(app.port()) + " " + app.token() + "\n";
        if (write(to_parent, hello.data(), hello.size()) < 0) std::_Exit(1);
        char byte;
        while (read(from_parent, &byte, 1) > 0) {
        }
    }
    std::_Exit(0);
}

struct Row {
    std::string name;
    double ours = 1e300, anchor = 1e300, target = 0;
    std::string anchor_name;
    std::string unit = "s";
};

// Seconds from starting `argv` until `ready` says the server answered. The program is spawned rather than
// forked: a fork of this process, which holds the whole data set by now, costs more than the start itself.
double time_to_first_answer(std::vector<std::string> argv, const std::function<bool()>& ready) {
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto started = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 1e300;
    while (!ready() && since(started) < 10)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    double seconds = since(started);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return seconds;
}

}  // namespace

int main() {
    setenv("QUORVEL_KEYRING", "memory", 1);
    const int runs =
        std::getenv("QUORVEL_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("QUORVEL_BENCH_RUNS"))) : 3;
    char pattern[] = "/tmp/quorvel-road-bench-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const char* only = std::getenv("QUORVEL_BENCH_ONLY");
    const bool only_csv = only && std::string_view(only) == "csv";
    const bool only_query = only && std::string_view(only) == "query";

    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return 1;
    pid_t child = fork();
    if (child == 0) {
        close(down[1]);
        close(up[0]);
        run_app_child(work / "app", down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);

    testing::FakeSalesforceOrg org;
    org.accept_access_token(kToken);
    std::vector<std::string> pages;
    size_t json_bytes = 0;
    fs::create_directories(work / "pages");
    for (size_t i = 0; i < kPages; ++i) {
        pages.push_back(make_page(i));
        json_bytes += pages.back().size();
        char name[32];
        std::snprintf(name, sizeof name, "page-%03zu.json", i);
        std::ofstream(work / "pages" / name, std::ios::binary) << pages.back();
    }
    org.set_query_pages(pages);
    org.set_describe("Account", account_describe());
    LongLineOrg diff_org;
    const std::string line = org.instance_url() + " " + diff_org.url() + "\n";
    if (write(down[1], line.data(), line.size()) < 0) return 1;
    char hello[256] = {0};
    FILE* from_child = fdopen(up[0], "r");
    if (!std::fgets(hello, sizeof hello, from_child)) return 1;
    int port = std::atoi(hello);
    std::string token(std::strchr(hello, ' ') + 1);
    token.erase(token.find_last_not_of("\n") + 1);
    // As a browser calls: one kept-alive connection, each reply read by its framing.
    testing::KeepAliveClient client(port, token);
    auto ipc = [&](const std::string& command, const std::string& body) {
        return client.post(command, body);
    };

    const long idle_kib = status_kib(child, "VmRSS:");
    std::printf("JSON served: %.1f MiB in %zu pages; application idle RSS %.1f MiB; %d runs, minimum\n",
                json_bytes / 1048576.0, kPages, idle_kib / 1024.0, runs);
    std::fflush(stdout);

    Row query{"execute_query", 1e300, 1e300, 0.33, "Python json.loads + flatten + dumps"};
    Row query_rss{
        "execute_query peak RSS growth", 1e300, json_bytes / 1048576.0, 2.5, "the JSON itself", "MiB"};
    Row csv_export{"export_query_results CSV", 1e300, 1e300, 0.5, "Python csv writer"};
    // Records are written as the request brings them: the peak stays under a budget well below the
    // request's own size.
    Row csv_peak{"export_query_results CSV peak RSS above idle", 1e300, 64, 1, "64 MiB budget", "MiB"};
    Row duck_copy{"export_query_results CSV", 1e300, 1e300, 1.0, "DuckDB COPY TO csv, 1 thread"};
    Row xlsx_export{"export_query_results XLSX", 1e300, 1e300, 0.2, "openpyxl write_only"};
    Row csv_read{"read_import_file CSV", 1e300, 1e300, 0.5, "Python csv reader"};
    Row xlsx_read{"read_import_file XLSX", 1e300, 1e300, 0.1, "openpyxl read_only"};
    Row diff{"compute_sync_diff (1% changed)", 1e300, 1e300, 0.33, "plain Python diff"};
    Row rss_back{"RSS after a command, most above idle", 0, 100, 1, "100 MiB budget", "MiB"};
    Row start{"start to first answer", 1e300, 1e300, 0, "Python http.server"};
    double worst_back_kib = 0;
    std::string worst_back_after;
    // The answer can arrive while the worker that sent it is still handing memory back.
    auto settled = [&](const char* command) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        long rss = status_kib(child, "VmRSS:");
        if (rss - idle_kib > worst_back_kib) {
            worst_back_kib = static_cast<double>(rss - idle_kib);
            worst_back_after = command;
        }
    };

    const fs::path csv_path = work / "export.csv", xlsx_path = work / "export.xlsx",
                   edited = work / "edited.csv";
    // As the page sends it: every other argument first, the records last.
    auto export_body = [&](const std::string& records, const std::string& columns, const fs::path& path,
                           const char* format) {
        return R"({"connectionId":"bench","connectionName":"Bench","objectName":"Account","queryId":null,)"
               R"("soql":"SELECT Id FROM Account","columns":)" +
               columns + R"(,"filePath":)" + nlohmann::json(path.string()).dump() + R"(,"format":")" +
               format + R"(","actionColumns":null,"replace":true,"records":)" + records + "}";
    };
    // The peers run on the same pages and files right after each of our runs, so that both see the same
    // load on a shared machine.
    auto duck = duck::Database::open(":memory:", {{"threads", "1"}});
    auto conn = duck.ok() ? duck::Connection::connect(*duck) : Result<duck::Connection>(duck.error());
    std::string records, columns;
    for (int run = 0; run < runs; ++run) {
        auto started = Clock::now();
        if (!only_csv || run == 0) {
            long before = status_kib(child, "VmRSS:");
            reset_peak(child);
            started = Clock::now();
            auto reply =
                ipc("execute_query", R"({"connectionId":"bench","soql":"SELECT Id, Name FROM Account"})");
            query.ours = std::min(query.ours, since(started));
            query_rss.ours = std::min(query_rss.ours, (status_kib(child, "VmHWM:") - before) / 1024.0);
            if (reply.status != 200) {
                std::fprintf(stderr, "execute_query: %d %s\n", reply.status,
                             reply.body.substr(0, 300).c_str());
                return 1;
            }
            settled("execute_query");
            size_t records_at = reply.body.find("\"records\":") + 10;
            size_t columns_at = reply.body.rfind(",\"columns\":");
            records = reply.body.substr(records_at, columns_at - records_at);
            columns = reply.body.substr(columns_at + 11, reply.body.size() - columns_at - 12);
        }
        if (only_query) {
            query.anchor = std::min(query.anchor, python_anchor("query " + work.string()));
            std::printf("run %d: query %.3f s, Python %.3f s\n", run + 1, query.ours, query.anchor);
            std::fflush(stdout);
            continue;
        }

        std::string body = export_body(records, columns, csv_path, "csv");
        reset_peak(child);
        started = Clock::now();
        const double cpu_before = cpu_seconds_of(child);
        auto exported = ipc("export_query_results", body);
        const double csv_seconds = since(started);
        const double csv_peak_mib = (status_kib(child, "VmHWM:") - idle_kib) / 1024.0;
        csv_export.ours = std::min(csv_export.ours, csv_seconds);
        csv_peak.ours = std::min(csv_peak.ours, csv_peak_mib);
        std::fprintf(stderr, "CSV export: wall %.3f s, app CPU %.3f s, peak %.1f MiB above idle\n",
                     csv_seconds, cpu_seconds_of(child) - cpu_before, csv_peak_mib);
        if (exported.status != 200) {
            std::fprintf(stderr, "CSV export: %s\n", exported.body.substr(0, 300).c_str());
            return 1;
        }
        settled("CSV export");
        if (only_csv) {
            csv_export.anchor = std::min(csv_export.anchor, python_anchor("csv_write " + work.string()));
            std::printf("run %d: CSV %.3f s at a peak of %.1f MiB above idle, Python csv %.3f s\n", run + 1,
                        csv_seconds, csv_peak_mib, csv_export.anchor);
            std::fflush(stdout);
            continue;
        }
        body = export_body(records, columns, xlsx_path, "xlsx");
        records = {};
        started = Clock::now();
        exported = ipc("export_query_results", body);
        xlsx_export.ours = std::min(xlsx_export.ours, since(started));
        if (exported.status != 200) {
            std::fprintf(stderr, "XLSX export: %s\n", exported.body.substr(0, 300).c_str());
            return 1;
        }
        body = {};
        settled("XLSX export");

        for (auto [path, row] : {std::pair{csv_path, &csv_read}, std::pair{xlsx_path, &xlsx_read}}) {
            started = Clock::now();
            auto read =
                ipc("read_import_file", R"({"filePath":)" + nlohmann::json(path.string()).dump() + "}");
            row->ours = std::min(row->ours, since(started));
            if (read.status != 200) {
                std::fprintf(stderr, "read_import_file: %s\n", read.body.substr(0, 300).c_str());
                return 1;
            }
            settled("read_import_file");
        }

        // Every hundredth row gets a new text in one field.
        if (run == 0) {
            std::ifstream in(csv_path);
            std::ofstream out(edited, std::ios::binary);
            std::string row;
            for (size_t n = 0; std::getline(in, row); ++n) {
                if (n > 0 && n % 100 == 0) {
                    size_t at = row.find("value ");
                    if (at != std::string::npos) row.insert(at, "edited ");
                }
                out << row << "\n";
            }
            fs::copy_file(csv_path.string() + ".meta.json", edited.string() + ".meta.json",
                          fs::copy_options::overwrite_existing);
        }
        started = Clock::now();
        auto compared =
            ipc("compute_sync_diff", R"({"filePath":)" + nlohmann::json(edited.string()).dump() +
                                         R"(,"connectionId":"bench-diff","objectName":"Account"})");
        diff.ours = std::min(diff.ours, since(started));
        if (compared.status != 200) {
            std::fprintf(stderr, "compute_sync_diff: %s\n", compared.body.substr(0, 300).c_str());
            return 1;
        }
        settled("compute_sync_diff");
        if (run == 0) {
            auto summary = nlohmann::json::parse(compared.body);
            std::printf("diff: %s rows, %s modified\n", summary["total_rows"].dump().c_str(),
                        summary["modified_count"].dump().c_str());
        }
        if (run == 0 && conn.ok())
            (void)conn->query("CREATE TABLE rows AS SELECT * FROM read_csv('" + csv_path.string() + "')");
        query.anchor = std::min(query.anchor, python_anchor("query " + work.string()));
        csv_export.anchor = std::min(csv_export.anchor, python_anchor("csv_write " + work.string()));
        xlsx_export.anchor = std::min(xlsx_export.anchor, python_anchor("xlsx_write " + work.string()));
        csv_read.anchor =
            std::min(csv_read.anchor, python_anchor("csv_read " + work.string() + " " + csv_path.string()));
        xlsx_read.anchor = std::min(xlsx_read.anchor,
                                    python_anchor("xlsx_read " + work.string() + " " + xlsx_path.string()));
        diff.anchor = std::min(diff.anchor, python_anchor("diff " + work.string() + " " + edited.string() +
                                                          " " + diff_org.url() + " " + kToken + " 500"));
        if (conn.ok()) {
            auto copy_started = Clock::now();
            auto copied = conn->query("COPY rows TO '" + (work / "duck.csv").string() + "' (HEADER)");
            if (copied.ok()) duck_copy.anchor = std::min(duck_copy.anchor, since(copy_started));
        }
        std::printf(
            "run %d: query %.2f s, CSV %.2f s, XLSX %.2f s, read CSV %.2f s, read XLSX %.2f s, diff %.2f s\n",
            run + 1, query.ours, csv_export.ours, xlsx_export.ours, csv_read.ours, xlsx_read.ours, diff.ours);
        std::fflush(stdout);
    }
    if (client.unframed()) {
        std::fprintf(stderr,
                     "a reply came without a length or chunks, so it ended only with its connection\n");
        return 1;
    }
    std::printf("%d commands took %d kept-alive connection(s)\n", only_csv || only_query ? runs : runs * 6,
                client.connections());

    // The same query as the page reads it in Chromium, on the connections it keeps, beside the floor.
    Row page_fetch{"execute_query in Chromium (fetch, text, JSON.parse)", 1e300, query.anchor, 0.5,
                   "Python json.loads + flatten + dumps"};
    Row page_floor{"execute_query in Chromium (fetch, text, JSON.parse)", 1e300, 1e300, 1.15,
                   "the same bytes from a trivial server"};
    size_t page_bytes = 0;
    if (!only_csv) {
        const std::string command = "node " +
                                    (fs::path(QUORVEL_BENCH_SOURCE_DIR) / "page_fetch_bench.mjs").string() +
                                    " http://127.0.0.1:" + std::to_string(port) + " " + token +
                                    " bench 'SELECT Id, Name FROM Account' " + std::to_string(runs);
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                out.append(buffer, n);
            pclose(pipe);
        }
        auto figures = nlohmann::json::parse(
            out.substr(out.find('{') == std::string::npos ? 0 : out.find('{')), nullptr, false);
        if (figures.is_object()) {
            for (const auto& ms : figures["times"])
                page_fetch.ours = std::min(page_fetch.ours, ms.get<double>() / 1000.0);
            for (const auto& ms : figures["floor"])
                page_floor.anchor = std::min(page_floor.anchor, ms.get<double>() / 1000.0);
            page_floor.ours = page_fetch.ours;
            page_bytes = figures.value("bytes", size_t{0});
            std::printf("Chromium: the page's reply %.1f MiB; app runs (ms)", page_bytes / 1048576.0);
            for (const auto& ms : figures["times"])
                std::printf(" %.0f", ms.get<double>());
            std::printf("; floor runs (ms)");
            for (const auto& ms : figures["floor"])
                std::printf(" %.0f", ms.get<double>());
            if (figures.contains("floor_utf8")) {
                std::printf("; the same value in raw UTF-8 from the trivial server (ms)");
                for (const auto& ms : figures["floor_utf8"])
                    std::printf(" %.0f", ms.get<double>());
            }
            std::printf("\n");
        } else
            std::fprintf(stderr, "Chromium's fetch gave no figures: %s\n", out.c_str());
    }

    rss_back.ours = worst_back_kib / 1024.0;
    rss_back.name += " (" + worst_back_after + ")";
    rss_back.anchor = 100;

    duck_copy.ours = csv_export.ours;

    // Start-up: our executable against Python's http.server, each until its first answer.
    for (int run = 0; run < (only_csv || only_query ? 0 : runs); ++run) {
        const int our_port = 20000 + getpid() % 20000, py_port = our_port + 1;
        const fs::path data = work / ("start-" + std::to_string(run));
        fs::create_directories(data);
        setenv("QUORVEL_DATA_DIR", data.c_str(), 1);
        auto answered = [](int p, const std::string& path, const httplib::Headers& headers) {
            httplib::Client client("127.0.0.1", p);
            client.set_connection_timeout(0, 200000);
            auto res = client.Get(path, headers);
            return res && res->status != 0;
        };
        start.ours =
            std::min(start.ours,
                     time_to_first_answer({QUORVEL_EXECUTABLE, "--serve", "--port", std::to_string(our_port)},
                                          [&] { return answered(our_port, "/", {}); }));
        start.anchor = std::min(start.anchor,
                                time_to_first_answer({kPython, "-m", "http.server", std::to_string(py_port),
                                                      "--bind", "127.0.0.1", "--directory", data.string()},
                                                     [&] { return answered(py_port, "/", {}); }));
    }

    close(down[1]);
    waitpid(child, nullptr, 0);

    std::printf("\n| command | ours | peer | peer figure | ratio | target |\n|---|---|---|---|---|---|\n");
    for (const Row* row : {&query, &page_fetch, &page_floor, &query_rss, &csv_export, &csv_peak, &duck_copy,
                           &xlsx_export, &csv_read, &xlsx_read, &diff, &rss_back, &start}) {
        if (only_csv && row != &csv_export && row != &csv_peak) continue;
        if (only_query && row != &query && row != &page_fetch && row != &page_floor && row != &query_rss)
            continue;
        if ((row == &page_fetch || row == &page_floor) && (row->ours >= 1e300 || row->anchor >= 1e300))
            continue;
        double ratio = row->ours / row->anchor;
        std::string target = row->target > 0 ? "<= " + std::to_string(row->target).substr(0, 4) + "x" : "-";
        if (row == &start) target = "<= 0.1 s";
        bool met = row == &start ? row->ours <= 0.1 : row->target <= 0 || ratio <= row->target;
        std::printf("| %s | %.3f %s | %s | %.3f %s | %.2fx | %s%s |\n", row->name.c_str(), row->ours,
                    row->unit.c_str(), row->anchor_name.c_str(), row->anchor, row->unit.c_str(), ratio,
                    target.c_str(), row->target > 0 || row == &start ? (met ? " met" : " NOT met") : "");
    }
    fs::remove_all(work);
    return 0;
}
