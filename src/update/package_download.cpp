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

void download_verified_package(const UpdateSource& source, const std::string& version,
                               const std::filesystem::path& package_file, const net::GetOptions& options,
                               ActivityLog& log) {
    net::Sha512Hasher hasher;
    net::download_to_file(source.package_url(), package_file, options, [&](const net::DownloadPiece& piece) {
        if (piece.received > MAX_PACKAGE_BYTES) {
            throw std::runtime_error("更新包超过 " + std::to_string(MAX_PACKAGE_BYTES) + " 字节");
        }
        hasher.update(piece.bytes);
        if (const auto line = package_progress_line(piece.received, piece.total)) {
            log.log_message(*line);
        }
    });
    const std::string digest = hasher.hex_digest();

    std::string signature_text;
    try {
        signature_text = net::fetch_to_memory(source.signature_url(), MAX_SIGNATURE_ANSWER_BYTES, options);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("签名验证失败: 无法获取签名 (") + e.what() + ")");
    }
    const auto signature = platform::base64_decode(trim_white_space(signature_text));
    if (!signature || signature->size() != net::ED25519_SIGNATURE_BYTES) {
        throw std::runtime_error("签名验证失败: 签名格式无效");
    }
    if (!net::verify_signature(source.publisher_key, signed_package_message(version, digest), *signature)) {
        throw std::runtime_error("签名验证失败: 更新包与 " + version + " 的发布者签名不符");
    }
}

}  // namespace vq
