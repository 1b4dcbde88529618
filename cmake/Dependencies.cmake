# Every dependency comes from a Debian package (scripts/packages).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(boost_stacktrace_backtrace REQUIRED CONFIG)
# Lua built as C++: a Lua error unwinds C++ frames with their destructors.
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4-c++)
if(KRODU_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KRODU_BENCH)
  find_package(benchmark REQUIRED)
endif()
