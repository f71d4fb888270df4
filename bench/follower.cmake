# The follower's CPU while another program writes many files beside the listed dictionaries.
add_executable(follower_bench ${CMAKE_CURRENT_LIST_DIR}/follower_bench.cpp)
target_link_libraries(follower_bench PRIVATE dict test_support benchmark::benchmark)
