velmo_fuzz(fuzz_encodings ${CMAKE_CURRENT_SOURCE_DIR}/encodings.cpp platform)
