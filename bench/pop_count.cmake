velmo_bench(bench_pop_count ${CMAKE_CURRENT_SOURCE_DIR}/pop_count.cpp pop)
