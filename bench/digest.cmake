# The archive digest over a buffer of the largest archive size.
add_executable(digest_bench ${CMAKE_CURRENT_LIST_DIR}/digest_bench.cpp)
target_link_libraries(digest_bench PRIVATE quelby_verification)
