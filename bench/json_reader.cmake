# Built only where RapidJSON's headers are installed (Debian: rapidjson-dev).
find_package(RapidJSON QUIET)
if(RapidJSON_FOUND)
  velmo_bench(bench_json_reader ${CMAKE_CURRENT_SOURCE_DIR}/json_reader.cpp ledger jcs)
  target_include_directories(bench_json_reader SYSTEM PRIVATE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
endif()
