velmo_fuzz(fuzz_ots ${CMAKE_CURRENT_SOURCE_DIR}/ots.cpp ots platform)
