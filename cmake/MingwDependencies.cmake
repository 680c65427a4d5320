# Third-party libraries of the mingw-w64 cross build, under the same target names that
# cmake/Dependencies.cmake gives the Debian packages, so the rest of the build does not care.
#   VQ_MINGW_PREFIX       Qt 6 (shared DLLs), libcurl (Schannel), libsodium, zlib (static); its
#                         libarchive is not used (built without zlib, it cannot inflate)
#   VQ_THIRD_PARTY_DIR    staged for the target by scripts/windows_prefix: nlohmann/ (the host's
#                         headers), httplib.h (Debian's cpp-httplib source, header-only form, since
#                         the host's copy is compiled for Linux) and sqlite3/ (a static SQLite built
#                         from Debian's source), mbedtls/ (Mbed TLS) and libarchive/ (with zlib; the
#                         prefix's own cannot inflate), both static, from Debian's sources, and
#                         microhttpd/ (libmicrohttpd, a DLL: the web module's HTTP server)
# There is no OpenSSL for this target (VQ_HAVE_OPENSSL is OFF): the stand-in state API serves HTTPS
# through Mbed TLS.
if(NOT VQ_MINGW_PREFIX OR NOT EXISTS "${VQ_MINGW_PREFIX}/lib/libsodium.a")
    message(FATAL_ERROR "The Windows build needs VQ_MINGW_PREFIX: the unpacked mingw-w64 prefix with Qt and libraries")
endif()
if(NOT VQ_THIRD_PARTY_DIR OR NOT EXISTS "${VQ_THIRD_PARTY_DIR}/httplib.h"
   OR NOT EXISTS "${VQ_THIRD_PARTY_DIR}/nlohmann/json.hpp")
    message(FATAL_ERROR "The Windows build needs VQ_THIRD_PARTY_DIR as made by scripts/windows_prefix")
endif()
set(VQ_HAVE_OPENSSL OFF)

find_package(Threads REQUIRED)

function(vq_mingw_static_library target library)
    cmake_parse_arguments(ARG "" "" "DEFINITIONS;LINK" ${ARGN})
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION "${VQ_MINGW_PREFIX}/lib/${library}"
        INTERFACE_INCLUDE_DIRECTORIES "${VQ_MINGW_PREFIX}/include"
        INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}"
        INTERFACE_LINK_LIBRARIES "${ARG_LINK}")
endfunction()

vq_mingw_static_library(vq_mingw_zlib libz.a)
vq_mingw_static_library(PkgConfig::SODIUM libsodium.a DEFINITIONS SODIUM_STATIC)
vq_mingw_static_library(CURL::libcurl libcurl.a DEFINITIONS CURL_STATICLIB
    LINK vq_mingw_zlib ws2_32 crypt32 bcrypt secur32 iphlpapi wldap32 advapi32)

# A library that scripts/windows_prefix built static for the target into VQ_THIRD_PARTY_DIR/<folder>:
# its archives in link order, its headers in <folder>/<INCLUDE>.
function(vq_third_party_static_library target folder)
    cmake_parse_arguments(ARG "" "INCLUDE" "ARCHIVES;DEFINITIONS;LINK" ${ARGN})
    set(dir "${VQ_THIRD_PARTY_DIR}/${folder}")
    set(archives)
    foreach(archive IN LISTS ARG_ARCHIVES)
        if(NOT EXISTS "${dir}/${archive}")
            message(FATAL_ERROR "The Windows build needs ${dir}/${archive}: run scripts/windows_prefix again")
        endif()
        list(APPEND archives "${dir}/${archive}")
    endforeach()
    # The first archive is the target's own (so that CMake orders what it needs after it).
    list(POP_FRONT archives first)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION "${first}"
        INTERFACE_INCLUDE_DIRECTORIES "${dir}/${ARG_INCLUDE}"
        INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}"
        INTERFACE_LINK_LIBRARIES "${archives};${ARG_LINK}")
endfunction()

# libarchive from VQ_THIRD_PARTY_DIR: the prefix's own cannot inflate (built without zlib).
vq_third_party_static_library(LibArchive::LibArchive libarchive ARCHIVES libarchive.a INCLUDE include
    DEFINITIONS LIBARCHIVE_STATIC LINK vq_mingw_zlib bcrypt)
vq_third_party_static_library(SQLite::SQLite3 sqlite3 ARCHIVES libsqlite3.a LINK Threads::Threads)
# Mbed TLS: the stand-in server's HTTPS state API (wine's Schannel cannot serve TLS).
vq_third_party_static_library(vq_mbedtls mbedtls ARCHIVES libmbedtls.a libmbedx509.a libmbedcrypto.a
    INCLUDE include LINK ws2_32 bcrypt advapi32)

# A library that scripts/windows_prefix built as a DLL for the target into VQ_THIRD_PARTY_DIR/<folder>:
# include/, lib/<IMPLIB> and bin/<DLL>. Whatever links the target has the DLL copied into each
# folder of BESIDE first: the folders of the modules that need it, which the loader searches for
# a module's own DLLs (platform/shared_library.h). Test programs find it through WINEPATH.
function(vq_third_party_shared_library target folder)
    cmake_parse_arguments(ARG "" "IMPLIB;DLL" "BESIDE;LINK" ${ARGN})
    set(dir "${VQ_THIRD_PARTY_DIR}/${folder}")
    foreach(file IN ITEMS "include" "lib/${ARG_IMPLIB}" "bin/${ARG_DLL}")
        if(NOT EXISTS "${dir}/${file}")
            message(FATAL_ERROR "The Windows build needs ${dir}/${file}: run scripts/windows_prefix again")
        endif()
    endforeach()
    set(copies)
    foreach(beside IN LISTS ARG_BESIDE)
        add_custom_command(OUTPUT "${beside}/${ARG_DLL}"
            COMMAND ${CMAKE_COMMAND} -E copy "${dir}/bin/${ARG_DLL}" "${beside}/${ARG_DLL}"
            DEPENDS "${dir}/bin/${ARG_DLL}" VERBATIM)
        list(APPEND copies "${beside}/${ARG_DLL}")
    endforeach()
    # An imported target cannot depend on the copy; an interface library it links can, and
    # passes that on to whatever links it.
    string(MAKE_C_IDENTIFIER "${target}" name)
    add_custom_target(${name}_copies DEPENDS ${copies})
    add_library(${name}_beside INTERFACE)
    add_dependencies(${name}_beside ${name}_copies)
    add_library(${target} SHARED IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_IMPLIB "${dir}/lib/${ARG_IMPLIB}"
        IMPORTED_LOCATION "${dir}/bin/${ARG_DLL}"
        INTERFACE_INCLUDE_DIRECTORIES "${dir}/include"
        INTERFACE_LINK_LIBRARIES "${name}_beside;${ARG_LINK}")
endfunction()

# libmicrohttpd: the web control end's HTTP server, a DLL beside the module (resources/, where
# src/web builds web_server.dll), as its licence (LGPL) asks.
vq_third_party_shared_library(vq::microhttpd microhttpd IMPLIB libmicrohttpd.dll.a DLL libmicrohttpd-12.dll
    BESIDE ${CMAKE_BINARY_DIR}/bin/resources LINK ws2_32)

# Header-only libraries. Their folder holds nothing else, so the host's system headers stay out.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${VQ_THIRD_PARTY_DIR}")
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VQ_THIRD_PARTY_DIR}"
    INTERFACE_INCLUDE_DIRECTORIES "${VQ_THIRD_PARTY_DIR}"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;Threads::Threads")

if(VQ_BUILD_UI)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets Test)
endif()
if(VQ_BUILD_TESTS)
    # GoogleTest built from the host's sources for the target.
    set(VQ_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built here for the target")
    add_subdirectory(${VQ_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
