velmo_fuzz(fuzz_anchor ${CMAKE_CURRENT_SOURCE_DIR}/anchor.cpp envelope)
