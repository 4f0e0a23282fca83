# Needs the fixture forge of the tests to sign an envelope over the media file.
velmo_bench(bench_approval_media ${CMAKE_CURRENT_SOURCE_DIR}/approval_media.cpp envelope test_support)
