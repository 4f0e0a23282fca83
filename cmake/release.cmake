# What `cmake --install` puts where, and the Debian package that CPack makes
# of it (scripts/package). Paths follow GNUInstallDirs; the documents go to
# share/doc/velmo-verify, named after the program rather than the project.
set(CMAKE_INSTALL_DOCDIR "share/doc/velmo-verify" CACHE PATH "README, LICENSE and CHANGELOG")
include(GNUInstallDirs)

install(TARGETS velmo-verify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages are installed compressed, as Debian and most distributions keep them.
find_program(VELMO_GZIP gzip REQUIRED)
set(velmo_man_gz ${PROJECT_BINARY_DIR}/velmo-verify.1.gz)
add_custom_command(OUTPUT ${velmo_man_gz}
  COMMAND ${VELMO_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/velmo-verify.1 > ${velmo_man_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/velmo-verify.1
  COMMENT "Compressing the man page")
add_custom_target(velmo-man ALL DEPENDS ${velmo_man_gz})
install(FILES ${velmo_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Completions where bash-completion and zsh (Debian's vendor folder) look for them.
install(FILES completions/velmo-verify.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velmo-verify)
install(FILES completions/_velmo-verify DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: `cpack -G DEB` in a Release build (scripts/package).
set(CPACK_PACKAGE_NAME velmo-verify)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "verifier for the signed artefacts of the advertising-approval service")
# Debian wants the long description in lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "velmo-verify checks the signed artefacts of the advertising-approval\n"
  "service on your own machine, against root certificates you hold: approval\n"
  "envelopes against their media files, revocation lists, daily audit anchors,\n"
  "ledger days and their Bitcoin timestamps, inclusion proofs, proof-of-play\n"
  "seals and evidence packs. One run is one check, reported by a result code\n"
  "and an exit status.")
set(CPACK_PACKAGE_CONTACT "velmo-verify developers <velmo-verify@invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl, libzip and libdeflate are named outright: dpkg-shlibdeps sees only
# the libraries the program links, not those it loads when a service option or
# a pack needs them. libcurl's version comes from the transfer options the
# program sets (CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR: 7.85.0);
# libzip's from zip_open_from_source and the error functions (1.2.0);
# libdeflate's from libdeflate_deflate_decompress_ex and libdeflate_crc32
# (1.0). Without libdeflate every member is read through libzip.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libzip4 (>= 1.2.0), libdeflate0 (>= 1.0)")
# The https services are checked against the system's certificate store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
