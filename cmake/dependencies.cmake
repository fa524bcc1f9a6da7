# Locates the Debian packages and the unpacked native pieces the build uses.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

set(QUORVEL_VEC0_LIBRARY "${QUORVEL_DEPS_DIR}/sqlite-vec/vec0.so")
if(NOT EXISTS "${QUORVEL_VEC0_LIBRARY}")
  message(FATAL_ERROR "sqlite-vec is missing at ${QUORVEL_VEC0_LIBRARY}: run scripts/setup first")
endif()
