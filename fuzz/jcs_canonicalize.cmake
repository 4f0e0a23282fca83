velmo_fuzz(fuzz_jcs_canonicalize ${CMAKE_CURRENT_SOURCE_DIR}/jcs_canonicalize.cpp jcs)
