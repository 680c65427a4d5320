// What the publisher signs, pinned to fixed bytes, and the package held open from its check to its
// unpacking.

#include <gtest/gtest.h>

#include "net/signature.h"
#include "package_install_fixture.h"
#include "platform/base64.h"
#include "support/update_server.h"
#include "update/package_download.h"
#include "update/package_install.h"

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

TEST_F(PackageInstallTest, WhatIsUnpackedIsWhatWasVerifiedEvenIfTheFileIsSwappedAfterwards) {
    const auto genuine = package_of({{"app.bin", "genuine"}});
    const std::string genuine_bytes = test::read_bytes(genuine);
    const UpdateSource source{"http://127.0.0.1:9", test::test_update_public_key()};
    const auto verified =
        verify_package_file(source, "v0.4.8", genuine,
                            test::sign_package(genuine_bytes, "v0.4.8", test::test_update_secret_key()));
    // Another archive takes the verified file's name on disk.
    const auto other = dir / "other.zip";
    test::write_archive(other, test::ArchiveFormat::Zip, {{"app.bin", "evil"}});
    fs::rename(other, genuine);

    const auto unpacked = unpack_update_package(*verified.stream, unpack);
    EXPECT_EQ(test::read_bytes(unpacked / "app.bin"), "genuine");
}

TEST_F(PackageInstallTest, APackageThatDoesNotMatchItsSignatureIsNotOpenedForUnpacking) {
    const auto file = package_of({{"app.bin", "x"}});
    const UpdateSource source{"http://127.0.0.1:9", test::test_update_public_key()};
    const std::string other_signature =
        test::sign_package("other bytes", "v0.4.8", test::test_update_secret_key());
    EXPECT_THROW(verify_package_file(source, "v0.4.8", file, other_signature), std::runtime_error);
    EXPECT_THROW(verify_package_file(source, "v0.4.8", file, "not base64"), std::runtime_error);
}

}  // namespace
}  // namespace vq
