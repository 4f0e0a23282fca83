velmo_fuzz(fuzz_json ${CMAKE_CURRENT_SOURCE_DIR}/json.cpp json)
