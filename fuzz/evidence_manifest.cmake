velmo_fuzz(fuzz_evidence_manifest ${CMAKE_CURRENT_SOURCE_DIR}/evidence_manifest.cpp evidence)
