# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64). The "-posix"
# compilers are the ones whose libstdc++ has std::thread and std::mutex. Our programs link the
# C++ runtime statically; Qt's DLLs bring their own copies of it (see cmake/MingwDependencies.cmake).
#
# VQ_MINGW_PREFIX (optional): the unpacked mingw-w64 prefix with Qt, libcurl, libsodium, libarchive
# and zlib built for this compiler. Without it only the OS layer can be built (VQ_PLATFORM_ONLY).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VQ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VQ_MINGW_TRIPLET})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VQ_MINGW_PREFIX)
if(VQ_MINGW_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${VQ_MINGW_PREFIX})
    list(APPEND CMAKE_PREFIX_PATH ${VQ_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
