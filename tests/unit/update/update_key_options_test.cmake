# The build's guards on the update key, run as `cmake -P` with
#   -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -DSIGNER=<vq_sign_release> -DTEST_KEY_FILE=<file>
# A configure that names no key, or names the test key as a publisher's, stops with a message
# naming both options; the signer refuses a key the build does not trust, and the test key
# outside a test build.

function(expect_configure_error name expected)
    set(folder "${WORK_DIR}/${name}")
    file(REMOVE_RECURSE "${folder}")
    execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${folder}" -G Ninja ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(REMOVE_RECURSE "${folder}")
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    if(result EQUAL 0)
        message(FATAL_ERROR "${name}: the configure passed")
    endif()
    foreach(text IN LISTS expected)
        string(FIND "${output}" "${text}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${name}: \"${text}\" not in the configure's message:\n${output}")
        endif()
    endforeach()
    message(STATUS "${name}: refused as expected")
endfunction()

function(expect_signer name expected_result expected_text)
    execute_process(COMMAND "${SIGNER}" sign ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result STREQUAL expected_result)
        message(FATAL_ERROR "${name}: the signer returned ${result}, not ${expected_result}:\n${output}")
    endif()
    string(FIND "${output}" "${expected_text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${name}: \"${expected_text}\" not in the signer's output:\n${output}")
    endif()
    message(STATUS "${name}: as expected")
endfunction()

set(test_key "i73ESaP3UruvAKIoMi2sCG4QcyBgqctjCTNcWhGQHfk=")
set(other_key "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOxBXqf8IJyU=")
expect_configure_error(no_key_option "VQ_UPDATE_PUBLIC_KEY;VQ_TEST_UPDATE_KEY=ON")
expect_configure_error(test_key_as_publisher_key "test key;VQ_UPDATE_PUBLIC_KEY;VQ_TEST_UPDATE_KEY=ON"
                       -DVQ_UPDATE_PUBLIC_KEY=${test_key})
expect_configure_error(two_keys "Set only one" -DVQ_TEST_UPDATE_KEY=ON -DVQ_UPDATE_PUBLIC_KEY=${other_key})
# The test key's bytes with the last character's spare bits set: another text, the same key.
expect_configure_error(respelled_test_key "not canonical base64"
                       -DVQ_UPDATE_PUBLIC_KEY=i73ESaP3UruvAKIoMi2sCG4QcyBgqctjCTNcWhGQHfl=)

file(MAKE_DIRECTORY "${WORK_DIR}")
set(package "${WORK_DIR}/package.zip")
file(WRITE "${package}" "package bytes")
expect_signer(release_signed_with_another_key 1 "not the key this build trusts"
              --trusted-key ${other_key} "${TEST_KEY_FILE}" "${package}" v1.0)
expect_signer(release_signed_with_the_test_key 1 "refusing to sign a release with the repository's test key"
              --trusted-key ${test_key} "${TEST_KEY_FILE}" "${package}" v1.0)
expect_signer(test_build_signed_with_the_test_key 0 "package.zip.sig"
              --trusted-key ${test_key} --test-build "${TEST_KEY_FILE}" "${package}" v1.0)
file(REMOVE_RECURSE "${WORK_DIR}")
