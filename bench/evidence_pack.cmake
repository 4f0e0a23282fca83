velmo_bench(bench_evidence_pack ${CMAKE_CURRENT_SOURCE_DIR}/evidence_pack.cpp evidence test_support)
