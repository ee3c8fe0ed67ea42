# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the -posix variant: the default one
# has no std::thread or std::mutex) and runs the built programs under Wine, so try_run, test
# discovery and ctest work as they would on Windows.
#
# VELLORA_WIN_DEPS_PREFIX names the prefix that scripts/win-deps filled with the libraries Debian
# does not package for mingw (curl, libarchive, brotli, zstd, GoogleTest, ...).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_vl_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vl_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vl_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_vl_triplet}-windres)
set(CMAKE_AR ${_vl_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_vl_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VELLORA_WIN_DEPS_PREFIX AND DEFINED ENV{VELLORA_WIN_DEPS_PREFIX})
  set(VELLORA_WIN_DEPS_PREFIX "$ENV{VELLORA_WIN_DEPS_PREFIX}")
endif()
set(VELLORA_WIN_DEPS_PREFIX "${VELLORA_WIN_DEPS_PREFIX}" CACHE PATH "Prefix of the Windows dependencies")
# try_compile projects get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLORA_WIN_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_vl_triplet})
if(VELLORA_WIN_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELLORA_WIN_DEPS_PREFIX})
  # pkg-config sees only the Windows libraries, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} "${VELLORA_WIN_DEPS_PREFIX}/lib/pkgconfig:/usr/${_vl_triplet}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_vl_triplet}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything is linked statically, the runtime (libgcc, libstdc++, winpthread) too: the programs
# then run under Wine without a DLL search path. The prefix holds no import libraries; mingw's own
# zlib has one, so FindZLIB is told to take the archive.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs run through scripts/wine-run in a Wine prefix of the build folder's own, made on first
# use. The dependency builds switch this off: they run nothing.
if(NOT VELLORA_NO_EMULATOR)
  find_program(VELLORA_WINE wine)
  if(VELLORA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
  endif()
endif()
