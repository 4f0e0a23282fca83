velmo_fuzz(fuzz_times ${CMAKE_CURRENT_SOURCE_DIR}/times.cpp evidence platform)
