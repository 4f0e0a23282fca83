velmo_fuzz(fuzz_evidence_pack ${CMAKE_CURRENT_SOURCE_DIR}/evidence_pack.cpp evidence tz fuzz_forge)
