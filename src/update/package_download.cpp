#include "update/package_download.h"

#include <stdexcept>
#include <vector>

#include "core/white_space.h"
#include "net/download_to_file.h"
#include "net/signature.h"
#include "platform/base64.h"
#include "platform/paths.h"

namespace vq {
std::optional<std::string> package_progress_line(std::uint64_t received, std::uint64_t total) {
    return net::percent_progress_line("更新包: ", 10, received, total);
}

namespace {

std::string sha512_of_stream(std::istream& in) {
    net::Sha512Hasher hasher;
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hasher.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
    }
    if (in.bad()) {
        throw std::runtime_error("无法读取下载的更新包");
    }
    return hasher.hex_digest();
}

}  // namespace

VerifiedPackage verify_package_file(const UpdateSource& source, const std::string& version,
                                    const std::filesystem::path& package_file,
                                    std::string_view signature_text) {
    const auto signature = platform::base64_decode(trim_white_space(signature_text));
    if (!signature || signature->size() != net::ED25519_SIGNATURE_BYTES) {
        throw std::runtime_error("签名验证失败: 签名格式无效");
    }
    VerifiedPackage package{package_file, std::make_unique<std::ifstream>(package_file, std::ios::binary)};
    if (!*package.stream) {
        throw std::runtime_error("无法打开下载的更新包 " + platform::path_to_utf8(package_file));
    }
    const std::string digest = sha512_of_stream(*package.stream);
    if (!net::verify_signature(source.publisher_key, signed_package_message(version, digest), *signature)) {
        throw std::runtime_error("签名验证失败: 更新包与 " + version + " 的发布者签名不符");
    }
    package.stream->clear();
    package.stream->seekg(0, std::ios::beg);
    return package;
}

VerifiedPackage download_verified_package(const UpdateSource& source, const std::string& version,
                                          const std::filesystem::path& package_file,
                                          const net::GetOptions& options, ActivityLog& log) {
    net::download_to_file(source.package_url(), package_file, options, [&](const net::DownloadPiece& piece) {
        if (piece.received > MAX_PACKAGE_BYTES) {
            throw std::runtime_error("更新包超过 " + std::to_string(MAX_PACKAGE_BYTES) + " 字节");
        }
        if (const auto line = package_progress_line(piece.received, piece.total)) {
            log.log_message(*line);
        }
    });
    std::string signature_text;
    try {
        signature_text = net::fetch_to_memory(source.signature_url(), MAX_SIGNATURE_ANSWER_BYTES, options);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("签名验证失败: 无法获取签名 (") + e.what() + ")");
    }
    return verify_package_file(source, version, package_file, signature_text);
}

}  // namespace vq
