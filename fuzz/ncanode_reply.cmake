velmo_fuzz(fuzz_ncanode_reply ${CMAKE_CURRENT_SOURCE_DIR}/ncanode_reply.cpp ncanode)
