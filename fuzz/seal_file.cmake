velmo_fuzz(fuzz_seal_file ${CMAKE_CURRENT_SOURCE_DIR}/seal_file.cpp seal jcs ledger)
