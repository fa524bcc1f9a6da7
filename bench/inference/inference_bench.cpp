// Generation through the engine against the same loop written directly on llama.cpp, and a model
// download against libcurl writing and hashing the same body; both on loopback and tiny random models.
#include "common/direct_generation.h"
#include "inference/engine.h"
#include "inference/model_downloader.h"
#include "support/loopback_hub.h"
#include "support/temp_dir.h"
#include "support/tiny_gguf.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kContext = 512;
constexpr std::uint32_t kTokens = 48;
const char* kPrompt = "hello there, the quick brown fox jumps over the lazy dog";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void bench_generation(const testing::TempDir& dir) {
    testing::TinyGguf options;
    options.n_embd = 768;
    options.n_head = 12;
    options.n_head_kv = 12;
    options.n_layer = 12;
    options.n_ff = 3072;
    options.context_length = kContext;
    const auto path = dir / "bench-100m.gguf";
    if (!testing::write_tiny_gguf(path, options)) {
        std::printf("could not write the benchmark model\n");
        return;
    }
    AiState state;
    auto engine = get_or_init_ai_engine(state).value();
    auto model = llama::load_llama_model_file(path.string(), llama::cpu_model_params()).value();
    llama_model* raw = model.get();
    const double params = static_cast<double>(llama_model_n_params(raw));
    (void)engine->replace_chat_model({"bench", std::move(model), kContext});

    int tokens = 0;
    double ours = 1e30, direct = 1e30;
    (void)quorvel::bench::direct_generation(raw, kPrompt, kContext,
                                            kTokens);  // untimed: the first decode pages the weights in
    // Alternating rounds, best of each, so a busy machine weighs on both loops alike.
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        tokens = quorvel::bench::direct_generation(raw, kPrompt, kContext, kTokens);
        const double d = seconds_since(start);
        direct = std::min(direct, d);
        start = Clock::now();
        auto text = generate_text(*engine, kPrompt, 0.0f, kTokens);
        const double o = seconds_since(start);
        ours = std::min(ours, o);
        if (!text.ok()) std::printf("generate_text failed: %s\n", text.error().message.c_str());
        std::printf("  round %d: direct %.2f s, generate_text %.2f s\n", round + 1, d, o);
        std::fflush(stdout);
    }
    std::printf("model: %.0f M parameters, %d tokens per run (best of 5)\n", params / 1e6, tokens);
    std::printf("generate_text: %.1f tokens/s\n", tokens / ours);
    std::printf("llama.cpp direct: %.1f tokens/s\n", tokens / direct);
    std::printf("ratio generate_text / direct: %.3f (target >= 0.95)\n", direct / ours);
}

struct CurlPeer {
    std::FILE* file;
    EVP_MD_CTX* digest;
};

size_t peer_write(char* data, size_t size, size_t count, void* user) {
    auto* peer = static_cast<CurlPeer*>(user);
    EVP_DigestUpdate(peer->digest, data, size * count);
    return std::fwrite(data, 1, size * count, peer->file);
}

double curl_peer(const std::string& url, const std::filesystem::path& out) {
    auto start = Clock::now();
    CurlPeer peer{std::fopen(out.c_str(), "wb"), EVP_MD_CTX_new()};
    EVP_DigestInit_ex(peer.digest, EVP_sha256(), nullptr);
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, peer_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &peer);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(peer.digest, digest, &length);
    EVP_MD_CTX_free(peer.digest);
    std::fclose(peer.file);
    return seconds_since(start);
}

void bench_download(const testing::TempDir& dir) {
    constexpr size_t kSize = 1ull << 30;
    std::string body = "GGUF";
    body.resize(kSize);
    std::mt19937_64 rng(3);
    for (size_t i = 8; i + 8 <= kSize; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(body.data() + i, &v, 8);
    }
    testing::LoopbackHub hub;
    const std::string path = "bench/model/resolve/main/big.gguf";
    hub.add_file(path, std::move(body));
    std::vector<ModelCatalogEntry> catalogue(1);
    catalogue[0].id = "bench-1g";
    catalogue[0].hugging_face_repo = "bench/model";
    catalogue[0].hugging_face_file = "big.gguf";
    DownloadEnv env;
    env.catalogue = catalogue;
    env.hub_base = hub.base_url();
    std::atomic<bool> cancel{false};

    double ours = 1e30, peer = 1e30;
    for (int round = 0; round < 2; ++round) {
        peer = std::min(peer, curl_peer(hub.base_url() + path, dir / "peer.bin"));
        std::filesystem::remove(dir / "peer.bin");
        std::filesystem::remove(dir / "bench-1g.gguf");
        auto start = Clock::now();
        auto done = download_model_file("bench-1g", dir.path(), cancel, env);
        ours = std::min(ours, seconds_since(start));
        if (!done.ok()) std::printf("download failed: %s\n", done.error().message.c_str());
        std::filesystem::remove(dir / "bench-1g.gguf");
    }
    std::printf("download_ai_model of 1 GiB: %.0f MB/s (best of 2)\n", kSize / ours / 1e6);
    std::printf("libcurl to a file with SHA-256: %.0f MB/s\n", kSize / peer / 1e6);
    std::printf("ratio download / libcurl: %.3f (target >= 0.8)\n", peer / ours);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    testing::TempDir dir;
    bench_generation(dir);
    bench_download(dir);
    return 0;
}
