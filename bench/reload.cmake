# A client's round trips while a 3-million-entry dictionary beside the one it asks is replaced.
add_executable(reload_bench reload_bench.cpp)
target_link_libraries(reload_bench PRIVATE server test_support benchmark::benchmark)
