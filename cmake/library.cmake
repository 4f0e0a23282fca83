# What `cmake --install` puts where for libvelmo-verify, by GNUInstallDirs:
#   lib/<multiarch>/libvelmo-verify.so.MAJOR(.MINOR.PATCH)   the shared library
#   lib/<multiarch>/libvelmo-verify.so                        for linking
#   include/velmo/*.h                                         the interface
#   lib/<multiarch>/cmake/velmo_verify/                       find_package(velmo_verify CONFIG) -> velmo::verify
#   lib/<multiarch>/pkgconfig/velmo-verify.pc                 pkg-config --cflags --libs velmo-verify
include(CMakePackageConfigHelpers)

set_target_properties(velmo_verify PROPERTIES EXPORT_NAME verify)
install(TARGETS velmo_verify EXPORT velmo_verify_targets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/velmo/export.h include/velmo/outcome.h include/velmo/roots.h include/velmo/verify.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmo)

set(velmo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velmo_verify)
install(EXPORT velmo_verify_targets NAMESPACE velmo:: FILE velmo_verify-targets.cmake DESTINATION ${velmo_cmake_dir})
configure_package_config_file(cmake/velmo_verify-config.cmake.in
  ${PROJECT_BINARY_DIR}/velmo_verify-config.cmake INSTALL_DESTINATION ${velmo_cmake_dir})
# Programs built against 0.x run with any later 0.y: the interface is
# stable within a major version (docs/library.md says what that covers).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmo_verify-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmo_verify-config.cmake ${PROJECT_BINARY_DIR}/velmo_verify-config-version.cmake
  DESTINATION ${velmo_cmake_dir})

# The .pc file finds the prefix from where it lies, so an install moved as a
# whole (a DESTDIR staging folder, a package) stays usable.
file(RELATIVE_PATH velmo_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/velmo-verify.pc.in ${PROJECT_BINARY_DIR}/velmo-verify.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmo-verify.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
