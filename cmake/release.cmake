# What `cmake --install` puts where; the Debian package (debian/, made by
# scripts/package) installs the same through debhelper. Paths follow
# GNUInstallDirs; the documents go to share/doc/velmo-verify, named after the
# program rather than the project.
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

# Completions where bash-completion and zsh look for them. Debian's zsh reads
# share/zsh/vendor-completions under /usr (packages) and
# share/zsh/site-functions under /usr/local, so the zsh folder follows the
# prefix given at install time (`cmake --install --prefix` included).
install(FILES completions/velmo-verify.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velmo-verify)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(velmo_zsh_dir vendor-completions)
  else()
    set(velmo_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${velmo_zsh_dir}\"
    TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/completions/_velmo-verify\")")

install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
