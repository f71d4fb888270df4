# The load client for the SKK protocol and the ideal server it is measured against (plain POSIX).
add_executable(skkbench skkbench.cpp)
target_link_libraries(skkbench PRIVATE Threads::Threads)

add_executable(skk_ideal_server ideal_server.cpp)
