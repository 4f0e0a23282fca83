velmo_fuzz(fuzz_approval_manifest ${CMAKE_CURRENT_SOURCE_DIR}/approval_manifest.cpp envelope tz)
