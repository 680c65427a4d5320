#include "update/package_download.h"

#include <stdexcept>

#include "core/white_space.h"
#include "net/download_to_file.h"
#include "net/signature.h"
#include "platform/base64.h"

namespace vq {

std::optional<std::string> package_progress_line(std::uint64_t received, std::uint64_t total) {
    return net::percent_progress_line("更新包: ", 10, received, total);
}

VerifiedPackage verify_package_bytes(const UpdateSource& source, const ReleaseMetadata& release,
                                     std::string bytes, std::string_view signature_text) {
    if (bytes.size() != release.package_size) {
        throw std::runtime_error("更新包大小与更新信息不符（" + std::to_string(bytes.size()) +
                                 " 字节，应为 " + std::to_string(release.package_size) + " 字节）");
    }
    net::Sha512Hasher hasher;
    hasher.update(bytes);
    const std::string digest = hasher.hex_digest();
    if (digest != release.package_sha512) {
        throw std::runtime_error("更新包的 SHA-512 与更新信息不符");
    }
    const auto signature = platform::base64_decode(trim_white_space(signature_text));
    if (!signature || signature->size() != net::ED25519_SIGNATURE_BYTES) {
        throw std::runtime_error("签名验证失败: 签名格式无效");
    }
    if (!net::verify_signature(source.publisher_key, signed_package_message(release.version, digest),
                               *signature)) {
        throw std::runtime_error("签名验证失败: 更新包与 " + release.version + " 的发布者签名不符");
    }
    return VerifiedPackage{std::move(bytes)};
}

VerifiedPackage download_verified_package(const UpdateSource& source, const ReleaseMetadata& release,
                                          const net::GetOptions& options, ActivityLog& log,
                                          const PackageProgress& progress) {
    std::string bytes;
    try {
        bytes = net::download_to_memory(
            source.package_url(release.package_file), release.package_size, options,
            [&](const net::DownloadPiece& piece) {
                if (const auto line = package_progress_line(piece.received, piece.total)) {
                    log.log_message(*line);
                }
                if (progress) {
                    progress(piece.received, release.package_size);
                }
            });
    } catch (const net::DownloadTooLarge&) {
        throw std::runtime_error("更新包大于更新信息所写的 " + std::to_string(release.package_size) +
                                 " 字节");
    }
    std::string signature_text;
    try {
        signature_text = net::fetch_to_memory(source.package_url(release.package_file) + ".sig",
                                              MAX_SIGNATURE_ANSWER_BYTES, options);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("签名验证失败: 无法获取签名 (") + e.what() + ")");
    }
    return verify_package_bytes(source, release, std::move(bytes), signature_text);
}

}  // namespace vq
