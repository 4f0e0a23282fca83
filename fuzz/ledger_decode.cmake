velmo_fuzz(fuzz_ledger_decode ${CMAKE_CURRENT_SOURCE_DIR}/ledger_decode.cpp ledger)
