velmo_fuzz(fuzz_envelope_verify ${CMAKE_CURRENT_SOURCE_DIR}/envelope_verify.cpp envelope)
