# The load program of bench/server-me.sh, built on its own by that script (Release).
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
add_executable(server-load ${CMAKE_CURRENT_LIST_DIR}/server-load.cpp)
target_link_libraries(server-load PRIVATE Boost::boost Threads::Threads)
