# Files compiled into a program as byte strings, so that it needs no files beside it at run time.
#
#   vq_embed_files(<target> OUTPUT <name.cpp> HEADER <header> NAMESPACE <ns>
#                  FILES <SYMBOL> <file> [<SYMBOL> <file> ...])
#
# generates <name.cpp> in the current binary folder, which defines for each file
#   const std::string_view <SYMBOL>;   (inside namespace <ns>, declared extern in <header>)
# holding the file's bytes exactly (any bytes: text or images), and adds it to <target>. The file is
# generated again whenever one of the files changes.
#
# Run as a script (cmake -P) it does the generating: -DOUTPUT=... -DHEADER=... -DNAMESPACE=...
# -DENTRIES=<SYMBOL>=<file>;... (its caller, the function below, passes these).

function(vq_embed_files target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;HEADER;NAMESPACE" "FILES")
    list(LENGTH arg_FILES count)
    math(EXPR odd "${count} % 2")
    if(count EQUAL 0 OR odd)
        message(FATAL_ERROR "vq_embed_files(${target}): FILES takes pairs of a symbol and a file")
    endif()
    set(entries)
    set(inputs)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET arg_FILES ${i} symbol)
        list(GET arg_FILES ${j} file)
        get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND entries "${symbol}=${file}")
        list(APPEND inputs "${file}")
    endforeach()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT}")
    string(REPLACE ";" "|" entries_argument "${entries}")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DHEADER=${arg_HEADER}" "-DNAMESPACE=${arg_NAMESPACE}"
                "-DENTRIES=${entries_argument}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS ${inputs} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Embedding ${arg_OUTPUT}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
    # A generated file of long string literals gains nothing from a unity build or the precompiled header.
    set_source_files_properties("${output}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                                SKIP_PRECOMPILE_HEADERS ON)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED OUTPUT)
    set(text "// Generated at build time from the files named below; edit those, not this.\n")
    string(APPEND text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
    string(REPLACE "|" ";" entries "${ENTRIES}")
    foreach(entry IN LISTS entries)
        string(FIND "${entry}" "=" at)
        string(SUBSTRING "${entry}" 0 ${at} symbol)
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${entry}" ${at} -1 file)
        file(SIZE "${file}" size)
        file(READ "${file}" hex HEX)
        # One hex escape a byte, 32 bytes a line; adjacent literals join into one string.
        string(LENGTH "${hex}" hex_length)
        set(lines)
        set(offset 0)
        while(offset LESS hex_length)
            string(SUBSTRING "${hex}" ${offset} 64 piece)
            string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
            string(APPEND lines "\n    \"${piece}\"")
            math(EXPR offset "${offset} + 64")
        endwhile()
        if(size EQUAL 0)
            set(lines "\"\"")
        endif()
        get_filename_component(name "${file}" NAME)
        string(APPEND text "\n// ${name}, ${size} bytes\n")
        string(APPEND text "const std::string_view ${symbol}{${lines}, ${size}};\n")
    endforeach()
    string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
    # Written only when it changed, so that an unchanged page compiles nothing again.
    file(WRITE "${OUTPUT}.new" "${text}")
    file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${OUTPUT}.new")
endif()
