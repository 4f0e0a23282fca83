velmo_fuzz(fuzz_device_signature ${CMAKE_CURRENT_SOURCE_DIR}/device_signature.cpp devsig fuzz_forge)
