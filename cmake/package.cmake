# velmo_package(NAME [PATH DIR] SOURCES ... [DEPENDS ...] [LIBS ...])
#
# One package of src/: a static library whose public headers (DIR/*.h, DIR
# being src/NAME unless PATH says otherwise) can be included as "NAME/x.h" by
# the package itself and by the targets that link it, and by no other target.
# Each package gets an include root of its own in the build tree that holds
# links to its public headers only; `src/` itself is on no include path, so an
# include of a package that the target does not link fails to compile.
# Headers under DIR/internal are the package's private parts: its sources
# include them as "internal/x.h", relative to themselves.
#
# DEPENDS names the packages this one builds on (linked PUBLIC: their headers
# are part of this package's interface); LIBS names outside libraries.
function(velmo_package name)
  cmake_parse_arguments(P "" "PATH" "SOURCES;DEPENDS;LIBS" ${ARGN})
  if(NOT P_PATH)
    set(P_PATH ${name})
  endif()
  set(source_dir ${PROJECT_SOURCE_DIR}/src/${P_PATH})
  set(include_root ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${include_root})
  file(MAKE_DIRECTORY ${include_root}/${P_PATH})
  file(GLOB headers CONFIGURE_DEPENDS ${source_dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${include_root}/${P_PATH}/${file} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${include_root})
  target_link_libraries(${name} PUBLIC ${P_DEPENDS} ${P_LIBS})
endfunction()
