// How close the article extractor comes to a folder of reference pages, each a folder <name> holding
// source.html (the page), expected.html (the article a reader should get) and expected-metadata.json
// (whose "title" is the title it should get). Run with the folder as its argument (and optionally one
// page's name, whose text is then printed with the words it lacks and has too many of).
//
// The extraction runs here; the scoring is readable_suite_score.py beside this file, so that words are
// counted exactly as Python's html.parser and re.findall(r"\w+") count them (Unicode letters, digits and
// underscores; a run of CJK ideographs is one word). This writes each page's text and title into a
// temporary folder, runs python3 on the script with both folders, and removes the folder again. To keep
// the texts, give a third argument: the folder to write them into, which is then left in place.
//
// Without an argument (as scripts/bench runs every benchmark) it says so and does nothing: the pages are
// third-party data that the repository does not hold.
#include "web/readable_text.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool read_file(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *out = buffer.str();
    return true;
}

bool write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The scorer's exit status, or -1 when it could not be started; its arguments go straight to it, so
// no folder name is ever read by a shell.
int run_scorer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf(
            "no folder of pages given (usage: %s <folder of <name>/{source.html,expected.html,"
            "expected-metadata.json}> [page] [folder for the texts]); nothing scored\n",
            argv[0]);
        return 0;
    }
    std::vector<fs::path> pages;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(argv[1], error))
        if (entry.is_directory() && fs::exists(entry.path() / "source.html") &&
            fs::exists(entry.path() / "expected.html"))
            pages.push_back(entry.path());
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error.message().c_str());
        return 2;
    }
    if (pages.empty()) {
        std::printf("no pages under %s\n", argv[1]);
        return 1;
    }
    std::sort(pages.begin(), pages.end());

    const bool keep = argc > 3;
    fs::path out;
    if (keep) {
        out = argv[3];
        fs::create_directories(out, error);
    } else {
        std::string pattern = (fs::temp_directory_path(error) / "readable-suite-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("cannot make a temporary folder");
            return 2;
        }
        out = pattern;
    }
    for (const auto& page : pages) {
        std::string source;
        read_file(page / "source.html", &source);
        const quorvel::Article article = quorvel::extract_article(source);
        const std::string name = page.filename().string();
        if (!write_file(out / (name + ".txt"), article.text) ||
            !write_file(out / (name + ".title"), article.title)) {
            std::fprintf(stderr, "cannot write into %s\n", out.c_str());
            return 2;
        }
    }

    const std::string script = std::string(QUORVEL_BENCH_DIR) + "/web/readable_suite_score.py";
    std::vector<std::string> args{"python3", script, argv[1], out.string()};
    if (argc > 2 && argv[2][0] != '\0') args.emplace_back(argv[2]);
    std::fflush(stdout);
    const int status = run_scorer(args);
    if (!keep) fs::remove_all(out, error);
    if (status < 0) std::fprintf(stderr, "could not run python3 %s\n", script.c_str());
    return status < 0 ? 2 : status;
}
