velmo_fuzz(fuzz_pop_batch ${CMAKE_CURRENT_SOURCE_DIR}/pop_batch.cpp pop)
