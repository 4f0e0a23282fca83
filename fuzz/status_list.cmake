velmo_fuzz(fuzz_status_list ${CMAKE_CURRENT_SOURCE_DIR}/status_list.cpp envelope)
