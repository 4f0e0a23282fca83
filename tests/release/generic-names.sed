# Installed paths written without the library folder and the build type:
# lib/x86_64-linux-gnu/... or lib/... -> LIBDIR/..., and
# velmo_verify-targets-release.cmake -> velmo_verify-targets-CONFIG.cmake.
s|^lib/[a-z0-9_]*-linux-[a-z0-9_]*/|LIBDIR/|
s|^lib/|LIBDIR/|
s|-targets-[a-z]*\.cmake$|-targets-CONFIG.cmake|
