# Compiler settings shared by every target of ours (not by third-party code).
add_library(vq_project_options INTERFACE)
target_compile_options(vq_project_options INTERFACE -Wall -Wextra -Werror)
target_compile_definitions(vq_project_options INTERFACE $<$<NOT:$<PLATFORM_ID:Windows>>:_GLIBCXX_ASSERTIONS>)

if(VQ_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VQ_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VQ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VQ_SANITIZE must be empty, \"address\" or \"thread\"")
endif()

# vq_add_layer(<target> SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...])
# One static library per layer; headers are included as "layer/file.h" from src/.
function(vq_add_layer target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE vq_project_options ${ARG_PRIVATE_DEPENDS})
endfunction()
