# Test programs of the mingw-w64 cross build run under wine, each through run_under_wine.sh with
# this build folder's own wine prefix (ctest and GoogleTest's discovery both go through it).
set(VQ_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "wine prefix of this build folder")
# Folders wine searches for DLLs: the prepared prefix's Qt DLLs and the mingw runtime they need,
# and the DLLs scripts/windows_prefix built (for test programs that link them; a module loaded at
# run time finds its DLLs beside itself, not here).
set(VQ_WINEPATH "")
if(VQ_MINGW_PREFIX)
    set(VQ_WINEPATH "${VQ_MINGW_PREFIX}/bin;/usr/lib/gcc/x86_64-w64-mingw32/12-posix;/usr/x86_64-w64-mingw32/lib")
endif()
if(VQ_THIRD_PARTY_DIR)
    string(APPEND VQ_WINEPATH ";${VQ_THIRD_PARTY_DIR}/microhttpd/bin")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh.in ${CMAKE_BINARY_DIR}/run_under_wine.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/run_under_wine.sh)
# Listing the tests needs wine too: do it when the tests run, not in the middle of the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
