velmo_fuzz(fuzz_pop_seal ${CMAKE_CURRENT_SOURCE_DIR}/pop_seal.cpp pop)
