# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threading flavour).
# Extra install prefixes (the mingw builds of OpenSSL and GoogleTest) come in through
# QUELBY_MINGW_PREFIXES, a list of folders searched like the mingw sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} ${QUELBY_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable is self-contained: it imports system DLLs only, so it runs from
# any folder without the compiler's runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The mingw zlib package puts an import library beside the static one, and the
# import library would win the search.
set(ZLIB_LIBRARY /usr/${mingw_triple}/lib/libz.a CACHE FILEPATH "Static mingw zlib")
set(ZLIB_INCLUDE_DIR /usr/${mingw_triple}/include CACHE PATH "mingw zlib headers")

# A static OpenSSL needs the system libraries it calls; they go last on every link
# line, after the static archives that use them.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_C_STANDARD_LIBRARIES "-lws2_32 -lcrypt32 -lbcrypt -luser32 -lgdi32 -ladvapi32"
    CACHE STRING "System libraries linked into every program")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}"
    CACHE STRING "System libraries linked into every program")
