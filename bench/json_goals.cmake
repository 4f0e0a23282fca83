add_executable(bench_json_goals ${CMAKE_CURRENT_SOURCE_DIR}/json_goals.cpp)
target_link_libraries(bench_json_goals PRIVATE ledger jcs test_support)
