# Compiler settings shared by every target of ours (not by third-party code).
add_library(vq_project_options INTERFACE)
if(MSVC)
    # /utf-8: the Chinese texts in the sources are UTF-8 literals.
    target_compile_options(vq_project_options INTERFACE /W4 /WX /utf-8 /permissive-)
else()
    target_compile_options(vq_project_options INTERFACE -Wall -Wextra -Werror)
endif()
if(WIN32)
    target_compile_definitions(vq_project_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
target_compile_definitions(vq_project_options INTERFACE $<$<NOT:$<PLATFORM_ID:Windows>>:_GLIBCXX_ASSERTIONS>)

if(VQ_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT VQ_SANITIZE STREQUAL "")
        message(FATAL_ERROR "VQ_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++) and brings its own sanitizers")
    endif()
    # Every library of ours is instrumented for coverage; only the fuzz programs link libFuzzer.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VQ_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VQ_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VQ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VQ_SANITIZE must be empty, \"address\" or \"thread\"")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/BuildSpeed.cmake)

# vq_add_layer(<target> SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...] [PCH std|qt])
# One static library per layer; headers are included as "layer/file.h" from src/. Its sources are
# compiled as a unity build, with the precompiled header of its kind (std unless named).
function(vq_add_layer target)
    cmake_parse_arguments(ARG "" "PCH" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    if(NOT ARG_PCH)
        set(ARG_PCH std)
    endif()
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE vq_project_options ${ARG_PRIVATE_DEPENDS})
    vq_use_pch(${target} ${ARG_PCH})
    vq_unity_build(${target})
endfunction()
