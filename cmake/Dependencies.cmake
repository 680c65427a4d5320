# Third-party libraries. On Debian they come from the packages that scripts/bootstrap installs;
# on Windows from vcpkg (same names); in the mingw-w64 cross build from its prepared prefix.
if(WIN32 AND NOT MSVC)
    include(${CMAKE_CURRENT_LIST_DIR}/MingwDependencies.cmake)
    return()
endif()
set(VQ_HAVE_OPENSSL ON)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)

if(VQ_BUILD_UI)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets Test)
endif()
if(VQ_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
# cpp-httplib: Debian ships it compiled (with OpenSSL); the flags come from its pkg-config file.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# libmicrohttpd: the web control end's HTTP server (event-driven, with per-address and total
# connection limits). vq::microhttpd is the one name the web module links, here and in the
# Windows cross build.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
add_library(vq::microhttpd INTERFACE IMPORTED)
target_link_libraries(vq::microhttpd INTERFACE PkgConfig::MICROHTTPD)
