# Cross-builds the 64-bit Windows program on Debian with MinGW-w64.
# The POSIX-threads compilers are the ones whose libstdc++ has std::thread and
# std::mutex. Dependencies come from the prefix that scripts/windows-deps.sh
# fills; pass it as WOMBLY_WINDOWS_PREFIX (cache variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WOMBLY_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${WOMBLY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WOMBLY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WOMBLY_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${WOMBLY_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${WOMBLY_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT WOMBLY_WINDOWS_PREFIX AND DEFINED ENV{WOMBLY_WINDOWS_PREFIX})
  set(WOMBLY_WINDOWS_PREFIX "$ENV{WOMBLY_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WOMBLY_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${WOMBLY_MINGW_TRIPLE})
if(WOMBLY_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${WOMBLY_WINDOWS_PREFIX})
  # pkg-config must see only the Windows libraries, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${WOMBLY_WINDOWS_PREFIX}/lib/pkgconfig:${WOMBLY_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # Their headers are system headers here as /usr/include is on Linux: their
  # warnings are not ours.
  set(CMAKE_C_FLAGS_INIT "-isystem ${WOMBLY_WINDOWS_PREFIX}/include")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${WOMBLY_WINDOWS_PREFIX}/include")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically (libgcc, libstdc++, winpthread and every
# dependency), so the executable runs alone; import libraries of DLLs such as
# libz.dll.a must not win over the archives.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(OPENSSL_USE_STATIC_LIBS TRUE)
