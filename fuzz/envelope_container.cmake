velmo_fuzz(fuzz_envelope_container ${CMAKE_CURRENT_SOURCE_DIR}/envelope_container.cpp envelope)
