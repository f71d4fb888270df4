# A conversion through an upstream kanadamari on loopback (a skkserv:// list entry).
add_executable(remote_bench remote_bench.cpp)
target_link_libraries(remote_bench PRIVATE server remote test_support benchmark::benchmark)
