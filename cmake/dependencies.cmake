# Locates the Debian packages and the unpacked native pieces the build uses.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# SHA-256 of the sign-in's PKCE verifier.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(QUORVEL_VEC0_LIBRARY "${QUORVEL_DEPS_DIR}/sqlite-vec/vec0.so")
if(NOT EXISTS "${QUORVEL_VEC0_LIBRARY}")
  message(FATAL_ERROR "sqlite-vec is missing at ${QUORVEL_VEC0_LIBRARY}: run scripts/setup first")
endif()

# DuckDB (data pools), unpacked by scripts/setup. The build-tree RPATH lets binaries and tests find it.
set(QUORVEL_DUCKDB_DIR "${QUORVEL_DEPS_DIR}/duckdb")
if(NOT EXISTS "${QUORVEL_DUCKDB_DIR}/lib/libduckdb.so" OR NOT EXISTS "${QUORVEL_DUCKDB_DIR}/include/duckdb.h")
  message(FATAL_ERROR "DuckDB is missing under ${QUORVEL_DUCKDB_DIR}: run scripts/setup first")
endif()
add_library(DuckDB::duckdb SHARED IMPORTED)
set_target_properties(DuckDB::duckdb PROPERTIES
  IMPORTED_LOCATION "${QUORVEL_DUCKDB_DIR}/lib/libduckdb.so"
  IMPORTED_SONAME "libduckdb.so"
  INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_DUCKDB_DIR}/include")

# The desktop shell: WebKitGTK 4.1 window, loopback HTTP server, embedded brotli assets, update signatures.
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# The gzip copy of each embedded asset, for clients that do not take brotli.
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(simdjson REQUIRED)
if(NOT TARGET PkgConfig::CPPHTTPLIB)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# Reading xlsx workbooks back: zip container and the small XML parts.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# Reading Excel 97-2003 workbooks.
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)

# Writing xlsx workbooks (exports).
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)

# llama.cpp with ggml (local models), unpacked by scripts/setup: the prebuilt libraries, with the headers of
# the same release from its source bundle. The CPU variants beside them are loaded at run time.
set(QUORVEL_LLAMA_DIR "${QUORVEL_DEPS_DIR}/llama")
if(NOT EXISTS "${QUORVEL_LLAMA_DIR}/lib/libllama.v0.4.0.so" OR NOT EXISTS "${QUORVEL_LLAMA_DIR}/src/include/llama.h")
  message(FATAL_ERROR "llama.cpp is missing under ${QUORVEL_LLAMA_DIR}: run scripts/setup first")
endif()
add_library(Llama::ggml_base SHARED IMPORTED)
set_target_properties(Llama::ggml_base PROPERTIES
  IMPORTED_LOCATION "${QUORVEL_LLAMA_DIR}/lib/libggml-base.so"
  IMPORTED_SONAME "libggml-base.so"
  INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_LLAMA_DIR}/src/ggml/include")
add_library(Llama::ggml SHARED IMPORTED)
set_target_properties(Llama::ggml PROPERTIES
  IMPORTED_LOCATION "${QUORVEL_LLAMA_DIR}/lib/libggml.v0.4.0.so"
  IMPORTED_SONAME "libggml.v0.4.0.so"
  INTERFACE_LINK_LIBRARIES Llama::ggml_base)
add_library(Llama::llama SHARED IMPORTED)
set_target_properties(Llama::llama PROPERTIES
  IMPORTED_LOCATION "${QUORVEL_LLAMA_DIR}/lib/libllama.v0.4.0.so"
  IMPORTED_SONAME "libllama.v0.4.0.so"
  INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_LLAMA_DIR}/src/include"
  INTERFACE_LINK_LIBRARIES Llama::ggml)

# Knowledge files: the text of PDF documents.
pkg_check_modules(POPPLER_CPP REQUIRED poppler-cpp)
# Speech to text: ONNX Runtime (voice activity) and its Silero model, unpacked by scripts/setup; PortAudio
# for the microphone; libsndfile for the WAV-playing test device.
set(QUORVEL_ONNXRUNTIME_DIR "${QUORVEL_DEPS_DIR}/onnxruntime")
if(NOT EXISTS "${QUORVEL_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1" OR NOT EXISTS "${QUORVEL_ONNXRUNTIME_DIR}/include/onnxruntime_c_api.h")
  message(FATAL_ERROR "ONNX Runtime is missing under ${QUORVEL_ONNXRUNTIME_DIR}: run scripts/setup first")
endif()
add_library(OnnxRuntime::onnxruntime SHARED IMPORTED)
set_target_properties(OnnxRuntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${QUORVEL_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_ONNXRUNTIME_DIR}/include")
set(QUORVEL_SILERO_VAD_MODEL "${QUORVEL_DEPS_DIR}/models/silero_vad.onnx")
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# Parsing web pages for their readable text.
if(NOT TARGET PkgConfig::GUMBO)
  pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
endif()
# The 400-point real DFT of the speech model's log-mel front end.
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
