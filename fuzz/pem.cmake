velmo_fuzz(fuzz_pem ${CMAKE_CURRENT_SOURCE_DIR}/pem.cpp crypto)
