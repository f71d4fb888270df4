# The soak: the server in a child process under mixed, hostile loopback load (bench/soak.sh).
add_executable(soak ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
target_link_libraries(soak PRIVATE server test_support)
