velmo_bench(bench_ledger_inputs ${CMAKE_CURRENT_SOURCE_DIR}/ledger_inputs.cpp ledger)
