# The release package of the mingw-w64 build: `cmake --build <folder> --target release_zip` makes
#   release/Velquarry服务器管理器.zip      (the portable package; "-测试版本" before ".zip" in a test build)
#   release/Velquarry服务器管理器.zip.sig  (signed with VQ_RELEASE_KEY_FILE)
# The ZIP holds one folder, VelquarryServerManager/, laid out with versions side by side: the
# launcher under the program's name (VelquarryServerManager.exe, linked statically: nothing beside
# it), versions/current.txt naming this version, and versions/v<version>/ with the program, the Qt
# DLLs and plugins it loads (and no others), the C++ runtime DLLs those Qt DLLs were linked
# against, and resources/ with the web control end module and the DLL it needs beside it
# (libmicrohttpd). The self-update moves the package's version folder into versions/ and switches
# to it; an install still in the flat layout of older releases takes the launcher too.
#
# The signing key must be the secret half of the key the build trusts (the signer checks, and
# the target fails otherwise). A test build signs with the repository's test key, and only a test
# build may: that key's secret half is public. A release names its own key file, kept outside
# the repository; without one the target fails with a message saying so.
if(VQ_TEST_UPDATE_KEY)
    set(vq_default_release_key "${PROJECT_SOURCE_DIR}/tools/sign_release/test_only_update_key.secret")
    set(vq_signer_build_kind --test-build)
elseif(VQ_TRUSTED_UPDATE_PUBLIC_KEY STREQUAL VQ_TEST_UPDATE_PUBLIC_KEY)
    message(FATAL_ERROR "release_zip: this build trusts the repository's test update key but is not a test "
                        "build (VQ_TEST_UPDATE_KEY=ON); a release must trust its own VQ_UPDATE_PUBLIC_KEY")
else()
    set(vq_default_release_key "")
    set(vq_signer_build_kind)
endif()
set(VQ_RELEASE_KEY_FILE "${vq_default_release_key}" CACHE FILEPATH
    "Ed25519 secret key file that signs the release package: the secret half of VQ_UPDATE_PUBLIC_KEY")

set(release_dir ${CMAKE_BINARY_DIR}/release)
set(release_home ${release_dir}/VelquarryServerManager)
set(release_version v${PROJECT_VERSION})
set(stage_dir ${release_home}/versions/${release_version})
file(WRITE ${CMAKE_BINARY_DIR}/release_version_pointer.txt "current=${release_version}\nprevious=\n")
# A test build's packages say so in their names.
if(VQ_TEST_UPDATE_KEY)
    set(release_zip "${release_dir}/Velquarry服务器管理器-测试版本.zip")
    set(release_update_zip "VelquarryServerManager-v${PROJECT_VERSION}-windows-x64-test.zip")
else()
    set(release_zip "${release_dir}/Velquarry服务器管理器.zip")
    # The same package as the update server offers it, under a name that says its version, with
    # the signed release metadata (version.json) that names it.
    set(release_update_zip "VelquarryServerManager-v${PROJECT_VERSION}-windows-x64.zip")
endif()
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
    OUTPUT "${release_zip}" "${release_zip}.sig" ${release_dir}/${release_update_zip} ${release_dir}/version.json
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
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:VelquarryServerManagerLauncher>
            ${release_home}/VelquarryServerManager.exe
    COMMAND ${CMAKE_STRIP} --strip-unneeded ${release_home}/VelquarryServerManager.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/release_version_pointer.txt
            ${release_home}/versions/current.txt
    COMMAND ${CMAKE_COMMAND} -E chdir ${release_dir}
            ${CMAKE_COMMAND} -E tar cf ${release_dir}/package.zip --format=zip VelquarryServerManager
    # The signer is this build's own, run under wine, whose command line is narrow text in the
    # ANSI code page: it signs an ASCII-named file (the signature covers the version and the
    # contents, not the name), which then takes the package's name.
    COMMAND vq_sign_release release --trusted-key ${VQ_TRUSTED_UPDATE_PUBLIC_KEY} ${vq_signer_build_kind}
            --package-name ${release_update_zip}
            ${VQ_RELEASE_KEY_FILE} ${release_dir}/package.zip v${PROJECT_VERSION} ${release_dir}/version.json
    COMMAND ${CMAKE_COMMAND} -E copy ${release_dir}/package.zip ${release_dir}/${release_update_zip}
    COMMAND ${CMAKE_COMMAND} -E copy ${release_dir}/package.zip.sig ${release_dir}/${release_update_zip}.sig
    COMMAND ${CMAKE_COMMAND} -E rename ${release_dir}/package.zip "${release_zip}"
    COMMAND ${CMAKE_COMMAND} -E rename ${release_dir}/package.zip.sig "${release_zip}.sig"
    DEPENDS VelquarryServerManager VelquarryServerManagerLauncher web_server $<TARGET_FILE:vq::microhttpd>
            vq_sign_release ${VQ_RELEASE_KEY_FILE}
    COMMENT "Packing and signing the release ZIP"
    VERBATIM)
if(VQ_RELEASE_KEY_FILE STREQUAL "")
    add_custom_target(release_zip
        COMMAND ${CMAKE_COMMAND} -E echo
                "release_zip: no signing key. Configure with -DVQ_RELEASE_KEY_FILE=<file holding the secret half of VQ_UPDATE_PUBLIC_KEY> (see the README: making a release key)."
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
    return()
endif()
# The Windows installer (NSIS, packaging/windows/installer.nsi) of the same release folder: a
# per-user install with a Start-menu entry and an Uninstall entry. makensis is Debian's nsis.
find_program(VQ_MAKENSIS makensis)
if(VQ_MAKENSIS)
    if(VQ_TEST_UPDATE_KEY)
        set(release_installer "${release_dir}/VelquarryServerManager-v${PROJECT_VERSION}-setup-test.exe")
    else()
        set(release_installer "${release_dir}/VelquarryServerManager-v${PROJECT_VERSION}-setup.exe")
    endif()
    add_custom_command(
        OUTPUT "${release_installer}"
        COMMAND ${VQ_MAKENSIS} -V2 -DSTAGE=${release_home} -DVERSION=${PROJECT_VERSION}
                -DOUTFILE=${release_installer} ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
        DEPENDS "${release_zip}" ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
        COMMENT "Making the installer"
        VERBATIM)
    if(VQ_TEST_UPDATE_KEY)
        add_custom_target(release_installer ALL DEPENDS "${release_installer}")
        # Installed and uninstalled silently under wine, files and registry checked.
        add_test(NAME installer_test
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/installer_test.sh "${release_installer}"
                         ${CMAKE_BINARY_DIR}/wine-prefix-installer)
        set_tests_properties(installer_test PROPERTIES LABELS windows TIMEOUT 300)
    else()
        add_custom_target(release_installer DEPENDS "${release_installer}")
    endif()
else()
    message(WARNING "makensis not found (Debian's nsis): no installer is made")
endif()

if(VQ_TEST_UPDATE_KEY)
    # Part of a test build's default build: packing and signing take seconds, and the smoke test
    # needs the package.
    add_custom_target(release_zip ALL DEPENDS "${release_zip}" "${release_zip}.sig")
else()
    add_custom_target(release_zip DEPENDS "${release_zip}" "${release_zip}.sig")
    return()
endif()

# The packaged program under wine, in an empty folder (tests/windows/release_smoke_test.sh): its
# settings, the server's start with the program, and an update to the next version over itself.
# A test build only: nobody clicks under wine, and only a test build answers its own dialogs.
add_test(NAME release_smoke_test
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/release_smoke_test.sh "${release_zip}"
                 ${VQ_MINGW_PREFIX}/plugins/platforms/qoffscreen.dll ${CMAKE_BINARY_DIR}/wine-prefix-release
                 $<TARGET_FILE:VelquarryServerManagerNext> ${VQ_NEXT_VERSION} $<TARGET_FILE:vq_stand_in_server>
                 $<TARGET_FILE:vq_sign_release> ${VQ_RELEASE_KEY_FILE} ${CMAKE_BINARY_DIR}/run_under_wine.sh)
set_tests_properties(release_smoke_test PROPERTIES LABELS windows TIMEOUT 300)
