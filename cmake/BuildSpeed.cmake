# Build time on a small machine (CI has two cores): a faster linker, less debug information in the
# sanitizer builds, precompiled headers and unity builds. None of them changes what is built.
#   VQ_LINKER      auto (mold, else lld, else the compiler's default), mold, lld or default
#   VQ_PCH         precompiled headers: the standard library, JSON and GoogleTest for the Qt-free
#                  targets, Qt Widgets for the interface's, each made once and shared
#   VQ_UNITY_BUILD the libraries' sources compiled a few at a time (VQ_UNITY_BATCH_SIZE per unit)
# With ccache, precompiled headers need CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/test sets
# it); without it ccache compiles them every time but builds the same thing.
include(CheckLinkerFlag)

set(VQ_LINKER "auto" CACHE STRING "Linker: auto, mold, lld or default")
option(VQ_PCH "Precompiled headers" ON)
option(VQ_UNITY_BUILD "Unity builds of the libraries" ON)
set(VQ_UNITY_BATCH_SIZE 6 CACHE STRING "Sources per unity unit (small, so that errors stay readable)")

# --- Linker ---------------------------------------------------------------------------------------
# mold and lld link ELF; Debian's mingw-w64 gcc only runs its own ld, so the Windows build keeps it.
if(NOT MSVC AND NOT WIN32 AND NOT VQ_LINKER STREQUAL "default")
    set(vq_linker_candidates ${VQ_LINKER})
    if(VQ_LINKER STREQUAL "auto")
        set(vq_linker_candidates mold lld)
    endif()
    set(vq_chosen_linker "")
    foreach(candidate IN LISTS vq_linker_candidates)
        string(MAKE_C_IDENTIFIER "VQ_LINKER_WORKS_${candidate}" result)
        check_linker_flag(CXX "-fuse-ld=${candidate}" ${result})
        if(${result})
            set(vq_chosen_linker ${candidate})
            break()
        endif()
    endforeach()
    if(vq_chosen_linker)
        add_link_options(-fuse-ld=${vq_chosen_linker})
        message(STATUS "Linker: ${vq_chosen_linker}")
    elseif(NOT VQ_LINKER STREQUAL "auto")
        message(FATAL_ERROR "VQ_LINKER=${VQ_LINKER}, but the compiler cannot link with it")
    endif()
endif()

# --- Debug information of the sanitizer builds ----------------------------------------------------
# Their reports need functions, files and lines, which -g1 keeps; the variables and types of full
# debug information made half of their objects' size and much of their compile and link time.
if(NOT MSVC AND (VQ_SANITIZE OR VQ_FUZZ))
    add_compile_options(-g1)
endif()

# --- Precompiled headers --------------------------------------------------------------------------
# A precompiled header can only be used with the compile options it was made with (GCC checks the
# position-independent code options, -Winvalid-pch under -Werror stops the build on a mismatch),
# so there is one per kind of target: each made once, in a small target of its own, and taken over
# by every target of that kind (REUSE_FROM).
set(vq_pch_std_headers
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
    <stdexcept> <string> <string_view> <system_error> <thread> <utility> <vector>
    <nlohmann/json.hpp>)
set(vq_pch_test_headers <gtest/gtest.h> <gmock/gmock.h>)
set(vq_pch_qt_headers
    <QApplication> <QCheckBox> <QComboBox> <QFrame> <QHBoxLayout> <QLabel> <QLineEdit> <QPlainTextEdit>
    <QPushButton> <QString> <QTimer> <QVBoxLayout> <QWidget>)

if(VQ_PCH)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # ccache hashes the preprocessed text; with this the text names the precompiled header.
        set(vq_pch_ccache_option -fpch-preprocess)
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        set(vq_pch_ccache_option -Xclang -fno-pch-timestamp)
    endif()
    # GCC before 13 does not keep a header's "#pragma GCC diagnostic" in the precompiled header.
    # libstdc++ silences three warnings of the optimizer that way (bits/char_traits.h), which it
    # gives falsely for copies of short strings; with the pragma lost they come back in our code
    # and -Werror stops the build. These three are left off where the precompiled header is used.
    set(vq_pch_warning_options)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        set(vq_pch_warning_options -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    endif()
endif()

set(vq_pch_empty_source ${CMAKE_CURRENT_LIST_DIR}/pch_host.cpp)

# The targets that make the precompiled headers, once the libraries they include are found.
macro(vq_add_pch_hosts)
    if(VQ_PCH)
        add_library(vq_pch_std STATIC ${vq_pch_empty_source})
        target_link_libraries(vq_pch_std PRIVATE nlohmann_json::nlohmann_json vq_project_options)
        target_precompile_headers(vq_pch_std PRIVATE ${vq_pch_std_headers})

        if(VQ_BUILD_TESTS)
            add_library(vq_pch_test STATIC ${vq_pch_empty_source})
            target_link_libraries(vq_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
                                                      vq_project_options)
            target_precompile_headers(vq_pch_test PRIVATE ${vq_pch_std_headers} ${vq_pch_test_headers})
        endif()
        if(VQ_BUILD_UI)
            add_library(vq_pch_qt STATIC ${vq_pch_empty_source})
            target_link_libraries(vq_pch_qt PRIVATE nlohmann_json::nlohmann_json Qt6::Widgets vq_project_options)
            target_precompile_headers(vq_pch_qt PRIVATE ${vq_pch_std_headers} ${vq_pch_qt_headers})
        endif()
        foreach(host IN ITEMS vq_pch_std vq_pch_test vq_pch_qt)
            if(TARGET ${host})
                target_compile_options(${host} PRIVATE ${vq_pch_ccache_option} ${vq_pch_warning_options})
            endif()
        endforeach()
    endif()
endmacro()

# vq_use_pch(<target> std|test|qt): the target's C++ sources use that kind's precompiled header.
# The kind must match the target's options: qt for whatever links Qt (Qt makes its users
# position-independent), test for GoogleTest programs without Qt, std for the rest. A target
# with other options (a module, built position-independent) uses none.
function(vq_use_pch target kind)
    if(NOT VQ_PCH OR NOT TARGET vq_pch_${kind})
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM vq_pch_${kind})
    # The headers are C++: a C source of the target (a check that a header is C too) goes without.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
        set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    target_compile_options(${target} PRIVATE
                           "$<$<COMPILE_LANGUAGE:CXX>:${vq_pch_ccache_option};${vq_pch_warning_options}>")
endfunction()

# vq_unity_build(<target>): the target's sources compiled VQ_UNITY_BATCH_SIZE at a time. Sources
# share a unit by their order in the target, so a file added anywhere just joins one; names in
# anonymous namespaces must then be unique within a library.
function(vq_unity_build target)
    if(VQ_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VQ_UNITY_BATCH_SIZE})
    endif()
endfunction()
