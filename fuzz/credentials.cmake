velmo_fuzz(fuzz_credentials ${CMAKE_CURRENT_SOURCE_DIR}/credentials.cpp evidence fuzz_forge)
