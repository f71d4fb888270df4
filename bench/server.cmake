# HandleClientData over a socket pair with SKK-JISYO.L: requests per second, hits and misses.
add_executable(server_bench server_bench.cpp)
target_link_libraries(server_bench PRIVATE server test_support benchmark::benchmark)
