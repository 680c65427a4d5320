# Picks the update key the build trusts, VQ_TRUSTED_UPDATE_PUBLIC_KEY, from VQ_UPDATE_PUBLIC_KEY
# and VQ_TEST_UPDATE_KEY. The test key is never a silent default: a build without either option
# stops here, and so does one that names the test key as if it were a publisher's.
set(vq_key_options "-DVQ_UPDATE_PUBLIC_KEY=<base64 public key> for a release, or -DVQ_TEST_UPDATE_KEY=ON for a test build")
# A key is compared by its bytes: only the one canonical base64 spelling of 32 bytes is taken (43
# characters and "=", the last character's two spare bits zero), so that equal texts mean equal
# keys and a re-spelled test key cannot pass for a publisher's.
function(vq_require_canonical_key key)
    string(LENGTH "${key}" length)
    if(NOT key MATCHES "^[A-Za-z0-9+/]+=$" OR NOT length EQUAL 44)
        message(FATAL_ERROR "VQ_UPDATE_PUBLIC_KEY must be the base64 text of a 32-byte Ed25519 public key")
    endif()
    string(SUBSTRING "${key}" 42 1 last)
    if(NOT last MATCHES "^[AEIMQUYcgkosw048]$")
        message(FATAL_ERROR "VQ_UPDATE_PUBLIC_KEY=${key} is not canonical base64 (its last character carries "
                            "bits beyond the key's 32 bytes); write the key as the signer prints it")
    endif()
endfunction()
if(NOT VQ_UPDATE_PUBLIC_KEY STREQUAL "")
    vq_require_canonical_key("${VQ_UPDATE_PUBLIC_KEY}")
endif()
if(VQ_TEST_UPDATE_KEY)
    # A folder configured before the option existed has the test key cached as the key; that
    # names the same key and is fine.
    if(NOT VQ_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT VQ_UPDATE_PUBLIC_KEY STREQUAL VQ_TEST_UPDATE_PUBLIC_KEY)
        message(FATAL_ERROR "VQ_TEST_UPDATE_KEY=ON and VQ_UPDATE_PUBLIC_KEY=${VQ_UPDATE_PUBLIC_KEY} name two "
                            "different update keys; a build trusts one. Set only one of them.")
    endif()
    set(VQ_TRUSTED_UPDATE_PUBLIC_KEY "${VQ_TEST_UPDATE_PUBLIC_KEY}")
    message(STATUS "Test build: the self-update trusts the repository's test key (VQ_TEST_UPDATE_KEY=ON); "
                   "do not publish this build")
elseif(VQ_UPDATE_PUBLIC_KEY STREQUAL "")
    message(FATAL_ERROR "No update key: the self-update needs the key it trusts. Configure with ${vq_key_options}.")
elseif(VQ_UPDATE_PUBLIC_KEY STREQUAL VQ_TEST_UPDATE_PUBLIC_KEY)
    message(FATAL_ERROR "VQ_UPDATE_PUBLIC_KEY is the repository's test key, whose secret half is public. "
                        "Configure with ${vq_key_options}.")
else()
    set(VQ_TRUSTED_UPDATE_PUBLIC_KEY "${VQ_UPDATE_PUBLIC_KEY}")
endif()
vq_require_canonical_key("${VQ_TRUSTED_UPDATE_PUBLIC_KEY}")
