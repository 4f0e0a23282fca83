velmo_fuzz(fuzz_header_reply ${CMAKE_CURRENT_SOURCE_DIR}/header_reply.cpp ots)
