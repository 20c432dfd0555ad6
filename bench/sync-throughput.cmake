# The measuring program of bench/sync-throughput.sh. Not part of the default build:
#   include(bench/sync-throughput.cmake) in the top-level CMakeLists.txt, then
#   ninja -C build sync-bench-sqlite
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYNC_BENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SYNC_BENCH_LIBPQ REQUIRED IMPORTED_TARGET libpq)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
add_executable(sync-bench-sqlite EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/sync-throughput.cpp)
target_link_libraries(sync-bench-sqlite PRIVATE PkgConfig::SYNC_BENCH_SQLITE3 PkgConfig::SYNC_BENCH_LIBPQ nlohmann_json::nlohmann_json
  Boost::boost Threads::Threads)
