velmo_fuzz(fuzz_stats_seal ${CMAKE_CURRENT_SOURCE_DIR}/stats_seal.cpp pop)
