// What the publisher signs, pinned to fixed bytes, and the checks of a package's bytes.

#include <gtest/gtest.h>

#include "net/signature.h"
#include "package_install_fixture.h"
#include "platform/base64.h"
#include "support/update_server.h"
#include "update/package_download.h"
#include "update/package_install.h"
#include "update/release_metadata.h"

namespace vq {
namespace {

// A known package, key and version give these bytes and this signature. A change to the signed
// message (its layout, the digest, its text form) fails here instead of leaving every published
// package unverifiable, or, worse, verifying what it should not.
TEST(PackageSignatureTest, TheSignedMessageAndItsSignatureAreFixed) {
    const std::string package = "velquarry release package\n";
    net::Sha512Hasher hasher;
    hasher.update(package);
    const std::string digest = hasher.hex_digest();
    EXPECT_EQ(digest,
              "c6f5eff5981faeed9d3ea7278d23e9b1edbf6bbd30eb0fb93acb32f46ed291cf"
              "52a777d73e582f649e67c9e8da73958633433f505a9ff32fa1a91aec10011383");
    const std::string message = signed_package_message("v1.2.3", digest);
    EXPECT_EQ(message, "velquarry-update 1\nv1.2.3\n" + digest + "\n");
    const std::string signature =
        "iLSxVj1rhfXu6xZ8CzbICvfn19foP+HRR641/XpA1OIWM/GsPecDlOiJogusqlNXzfivu+5TyxvDay6D2ZO5DA==\n";
    EXPECT_EQ(test::sign_package(package, "v1.2.3", test::test_update_secret_key()), signature);
    const auto raw = platform::base64_decode(std::string_view(signature).substr(0, signature.size() - 1));
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(net::verify_signature(test::test_update_public_key(), message, *raw));
    EXPECT_FALSE(net::verify_signature(test::test_update_public_key(),
                                       signed_package_message("v1.2.4", digest), *raw));
}

// The signed text of release metadata, pinned the same way: a change here strands every
// published version.json.
TEST(PackageSignatureTest, TheSignedMetadataTextIsFixed) {
    ReleaseMetadata m;
    m.product = "velquarry-server-manager";
    m.platform = "windows-x64";
    m.channel = "stable";
    m.version = "v1.2.3";
    m.serial = 7;
    m.expires = 1800000000;
    m.package_file = "package.zip";
    m.package_size = 26;
    m.package_sha512 = std::string(128, 'a');
    EXPECT_EQ(canonical_metadata_bytes(m),
              "velquarry-metadata 1\nproduct=velquarry-server-manager\nplatform=windows-x64\nchannel=stable\n"
              "version=v1.2.3\nserial=7\nexpires=1800000000\npackage=package.zip\nsize=26\nsha512=" +
                  std::string(128, 'a') + "\n");
    // The document round-trips through its reader, and older readers still find "version".
    const auto document = nlohmann::ordered_json::parse(metadata_document(m, std::string(64, 's')));
    EXPECT_EQ(metadata_fields(document), m);
    EXPECT_EQ(document["version"], "v1.2.3");
}

TEST_F(PackageInstallTest, BytesThatDoNotMatchTheMetadataOrTheSignatureAreRefused) {
    const std::string bytes = test::read_bytes(package_of({{"app.bin", "x"}}));
    net::Sha512Hasher hasher;
    hasher.update(bytes);
    ReleaseMetadata release;
    release.version = "v0.4.8";
    release.package_size = bytes.size();
    release.package_sha512 = hasher.hex_digest();
    const UpdateSource source{"http://127.0.0.1:9", test::test_update_public_key()};
    const std::string signature = test::sign_package(bytes, "v0.4.8", test::test_update_secret_key());
    EXPECT_EQ(verify_package_bytes(source, release, bytes, signature).bytes, bytes);
    EXPECT_THROW(
        verify_package_bytes(source, release, bytes,
                             test::sign_package("other bytes", "v0.4.8", test::test_update_secret_key())),
        std::runtime_error);
    EXPECT_THROW(verify_package_bytes(source, release, bytes, "not base64"), std::runtime_error);
    std::string changed = bytes;
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_THROW(verify_package_bytes(source, release, changed, signature), std::runtime_error);
    EXPECT_THROW(verify_package_bytes(source, release, bytes + "x", signature), std::runtime_error);
}

}  // namespace
}  // namespace vq
