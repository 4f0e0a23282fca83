# Installed paths written without the library folder and the build type:
# lib/x86_64-linux-gnu/... or lib/... -> LIBDIR/..., and
# velmo_verify-targets-release.cmake -> velmo_verify-targets-CONFIG.cmake.
# The Python package: its folder (lib/python3/dist-packages under /usr,
# lib/python3.X/dist-packages elsewhere) -> PYTHONDIR, every .py file of it
# -> *.py (the package's own tests name its modules), and the module's ABI
# tag -> SOABI.
s|^lib/python3[.0-9]*/dist-packages/|PYTHONDIR/|
s|^\(PYTHONDIR/velmo_verify/\).*\.py$|\1*.py|
s|^\(PYTHONDIR/velmo_verify/_native\)\..*\.so$|\1.SOABI.so|
s|^lib/[a-z0-9_]*-linux-[a-z0-9_]*/|LIBDIR/|
s|^lib/|LIBDIR/|
s|-targets-[a-z]*\.cmake$|-targets-CONFIG.cmake|
