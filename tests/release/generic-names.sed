# Installed paths written without the machine's multiarch folder and the
# build type: lib/x86_64-linux-gnu/... -> lib/MULTIARCH/..., and
# velmo_verify-targets-release.cmake -> velmo_verify-targets-CONFIG.cmake.
s|^lib/[a-z0-9_]*-linux-[a-z0-9_]*/|lib/MULTIARCH/|
s|-targets-[a-z]*\.cmake$|-targets-CONFIG.cmake|
