velmo_fuzz(fuzz_evidence_seal_files ${CMAKE_CURRENT_SOURCE_DIR}/evidence_seal_files.cpp evidence)
