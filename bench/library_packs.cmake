velmo_bench(bench_library_packs ${CMAKE_CURRENT_SOURCE_DIR}/library_packs.cpp velmo_verify test_support)
target_compile_definitions(bench_library_packs PRIVATE VELMO_BINARY="$<TARGET_FILE:velmo-verify>")
add_dependencies(bench_library_packs velmo-verify)
