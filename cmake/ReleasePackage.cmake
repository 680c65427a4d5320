# The release package of the mingw-w64 build: `cmake --build <folder> --target release_zip` makes
#   release/Velquarry服务器管理器.zip      (the name the update server offers the package under)
#   release/Velquarry服务器管理器.zip.sig  (signed with VQ_RELEASE_KEY_FILE, default: the test key)
# The ZIP holds one folder, VelquarryServerManager/, with the program, the Qt DLLs and plugins it
# loads (and no others), the C++ runtime DLLs those Qt DLLs were linked against, and resources/
# with the web control end module and the DLL it needs beside it (libmicrohttpd). The
# self-update installs the folder's contents over the program folder.
set(VQ_RELEASE_KEY_FILE "${PROJECT_SOURCE_DIR}/tools/sign_release/test_only_update_key.secret" CACHE FILEPATH
    "Ed25519 secret key file that signs the release package (default: the repository's test key)")

set(release_dir ${CMAKE_BINARY_DIR}/release)
set(stage_dir ${release_dir}/VelquarryServerManager)
set(release_zip "${release_dir}/Velquarry服务器管理器.zip")
set(mingw_runtime_dirs /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# The program uses Qt Widgets (on Core and Gui) only; the window icon is an .ico (qico), the
# window system plugin is qwindows and the native look qwindowsvistastyle.
set(qt_dlls Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll)
set(qt_plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll)
set(runtime_dlls libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

set(copy_commands)
foreach(dll IN LISTS qt_dlls)
    list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy ${VQ_MINGW_PREFIX}/bin/${dll} ${stage_dir}/)
endforeach()
foreach(plugin IN LISTS qt_plugins)
    get_filename_component(plugin_folder ${plugin} DIRECTORY)
    list(APPEND copy_commands
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage_dir}/${plugin_folder}
        COMMAND ${CMAKE_COMMAND} -E copy ${VQ_MINGW_PREFIX}/plugins/${plugin} ${stage_dir}/${plugin_folder}/)
endforeach()
foreach(dll IN LISTS runtime_dlls)
    find_file(vq_runtime_${dll} ${dll} PATHS ${mingw_runtime_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT vq_runtime_${dll})
        message(FATAL_ERROR "${dll} not found in ${mingw_runtime_dirs}")
    endif()
    list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy ${vq_runtime_${dll}} ${stage_dir}/)
    list(APPEND staged_runtime_dlls ${stage_dir}/${dll})
endforeach()

add_custom_command(
    OUTPUT "${release_zip}" "${release_zip}.sig"
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${release_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage_dir}/resources
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:VelquarryServerManager> ${stage_dir}/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/icon.ico
            ${PROJECT_SOURCE_DIR}/resources/icon_256.png $<TARGET_FILE:web_server> $<TARGET_FILE:vq::microhttpd>
            ${stage_dir}/resources/
    ${copy_commands}
    # Debug information stays in the build folder: the package is a third of the size without it.
    COMMAND ${CMAKE_STRIP} --strip-unneeded ${stage_dir}/VelquarryServerManager.exe ${stage_dir}/resources/web_server.dll
    COMMAND ${CMAKE_STRIP} --strip-unneeded ${staged_runtime_dlls}
    COMMAND ${CMAKE_COMMAND} -E chdir ${release_dir}
            ${CMAKE_COMMAND} -E tar cf ${release_dir}/package.zip --format=zip VelquarryServerManager
    # The signer is this build's own, run under wine, whose command line is narrow text in the
    # ANSI code page: it signs an ASCII-named file (the signature covers the version and the
    # contents, not the name), which then takes the package's name.
    COMMAND vq_sign_release sign ${VQ_RELEASE_KEY_FILE} ${release_dir}/package.zip v${PROJECT_VERSION}
    COMMAND ${CMAKE_COMMAND} -E rename ${release_dir}/package.zip "${release_zip}"
    COMMAND ${CMAKE_COMMAND} -E rename ${release_dir}/package.zip.sig "${release_zip}.sig"
    DEPENDS VelquarryServerManager web_server $<TARGET_FILE:vq::microhttpd> vq_sign_release ${VQ_RELEASE_KEY_FILE}
    COMMENT "Packing and signing the release ZIP"
    VERBATIM)
# Part of the default build: packing and signing take seconds, and the smoke test needs the package.
add_custom_target(release_zip ALL DEPENDS "${release_zip}" "${release_zip}.sig")

# The packaged program under wine, in an empty folder (tests/windows/release_smoke_test.sh): its
# settings, the server's start with the program, and an update to the next version over itself.
add_test(NAME release_smoke_test
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/release_smoke_test.sh "${release_zip}"
                 ${VQ_MINGW_PREFIX}/plugins/platforms/qoffscreen.dll ${CMAKE_BINARY_DIR}/wine-prefix-release
                 $<TARGET_FILE:VelquarryServerManagerNext> ${VQ_NEXT_VERSION} $<TARGET_FILE:vq_stand_in_server>
                 $<TARGET_FILE:vq_sign_release> ${VQ_RELEASE_KEY_FILE} ${CMAKE_BINARY_DIR}/run_under_wine.sh)
set_tests_properties(release_smoke_test PROPERTIES LABELS windows TIMEOUT 300)
