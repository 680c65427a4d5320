/*
 * Turns release metadata into a signed JSON document and checks such a document on the client.
 * Signing and verification meet in canonical_metadata_bytes: the signer signs that text, and
 * verify_release_metadata rebuilds it from the parsed fields instead of using the JSON bytes.
 * Parsing checks form first, then the signature, and only then are the values compared with what
 * the client expects. The serial file is left to the caller, which reads the floor before
 * verification and stores the new serial after it.
 */
#include "update/release_metadata.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "core/clock.h"
#include "platform/base64.h"
#include "platform/text_file.h"

namespace vq {
namespace {

constexpr size_t MAX_FIELD_BYTES = 256;
constexpr size_t SHA512_HEX_DIGITS = 128;

std::string text_field(const nlohmann::ordered_json& document, const char* name) {
    const auto member = document.find(name);
    if (member == document.end() || !member->is_string()) {
        throw MetadataRefused(std::string("更新信息格式无效（缺少 ") + name + "）");
    }
    std::string value = member->get<std::string>();
    // A line feed inside a value could imitate another field in the signed text: a version of
    // "1\nserial=9" would read as two lines. Refusing control characters keeps one line per field.
    // The cast matters where char is signed, because UTF-8 bytes from 0x80 up would otherwise be
    // negative and count as below 0x20.
    const bool control = std::any_of(
        value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (value.empty() || value.size() > MAX_FIELD_BYTES || control) {
        throw MetadataRefused(std::string("更新信息格式无效（") + name + "）");
    }
    return value;
}

// The JSON type is tested before the conversion, since get() would turn 1.5 into 1 without
// complaint. An unsigned field also refuses -1, while a signed one takes negative and non-negative
// integers.
template <typename Number>
Number number_field(const nlohmann::ordered_json& document, const char* name) {
    const auto member = document.find(name);
    const bool fits = member != document.end() &&
                      (std::is_signed_v<Number> ? member->is_number_integer() : member->is_number_unsigned());
    if (!fits) {
        throw MetadataRefused(std::string("更新信息格式无效（") + name + "）");
    }
    return member->get<Number>();
}

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string shown_date(std::int64_t seconds) {
    return format_local(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)), "%Y-%m-%d");
}

}  // namespace

std::string_view this_release_platform() {
#ifdef _WIN32
    return "windows-x64";
#else
    return "linux-x64";
#endif
}

// Field order, names and line ends are all part of what is signed. Changing any of them makes
// existing signatures fail, so a new layout needs signers and clients to change together.
std::string canonical_metadata_bytes(const ReleaseMetadata& m) {
    return "velquarry-metadata 1\nproduct=" + m.product + "\nplatform=" + m.platform +
           "\nchannel=" + m.channel + "\nversion=" + m.version + "\nserial=" + std::to_string(m.serial) +
           "\nexpires=" + std::to_string(m.expires) + "\npackage=" + m.package_file +
           "\nsize=" + std::to_string(m.package_size) + "\nsha512=" + m.package_sha512 + "\n";
}

std::string metadata_document(const ReleaseMetadata& m, std::string_view signature) {
    nlohmann::ordered_json document;
    document["version"] = m.version;
    document["product"] = m.product;
    document["platform"] = m.platform;
    document["channel"] = m.channel;
    document["serial"] = m.serial;
    document["expires"] = m.expires;
    document["package"] = m.package_file;
    document["size"] = m.package_size;
    document["sha512"] = m.package_sha512;
    document["signature"] = platform::base64_encode(signature);
    return document.dump(4, ' ', false) + "\n";
}

std::string signed_metadata_document(const ReleaseMetadata& metadata, std::string_view secret_key) {
    return metadata_document(metadata, net::sign_message(secret_key, canonical_metadata_bytes(metadata)));
}

// The length is in bytes, and bytes from 0x80 up are accepted. "app-1.2.zip" passes; "../app.zip"
// fails on its first character, "a/b.zip" on the slash and "a%2Fb.zip" on the percent sign, so an
// escaped separator gets no further than a plain one. Windows drops a trailing dot or space, which
// would make two names mean one file.
bool is_plain_package_file_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.' || name.back() == '.' ||
        name.back() == ' ') {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f ||
               std::string_view("/\\:*?\"<>|%").find(c) != std::string_view::npos;
    });
}

// Members not read here are ignored, and as they never reach the canonical text, the signature
// says nothing about them.
ReleaseMetadata metadata_fields(const nlohmann::ordered_json& document) {
    if (!document.is_object()) {
        throw MetadataRefused("更新信息格式无效（不是对象）");
    }
    ReleaseMetadata m;
    m.product = text_field(document, "product");
    m.platform = text_field(document, "platform");
    m.channel = text_field(document, "channel");
    m.version = text_field(document, "version");
    m.serial = number_field<std::uint64_t>(document, "serial");
    m.expires = number_field<std::int64_t>(document, "expires");
    m.package_file = text_field(document, "package");
    m.package_size = number_field<std::uint64_t>(document, "size");
    m.package_sha512 = text_field(document, "sha512");
    if (!is_plain_package_file_name(m.package_file)) {
        throw MetadataRefused("更新信息格式无效（package）");
    }
    // Upper-case digits are refused and not folded, so a digest has one spelling in the signed
    // text.
    if (m.package_sha512.size() != SHA512_HEX_DIGITS || !is_lower_hex(m.package_sha512)) {
        throw MetadataRefused("更新信息格式无效（sha512）");
    }
    return m;
}

ReleaseMetadata verify_release_metadata(const nlohmann::ordered_json& document,
                                        const MetadataExpectations& expected) {
    if (!document.is_object()) {
        throw MetadataRefused("更新信息格式无效（不是对象）");
    }
    // An absent signature gets a message of its own. One that is not a string or not valid base64
    // is reported below like a signature that does not match.
    const auto signature_member = document.find("signature");
    if (signature_member == document.end()) {
        throw MetadataRefused("更新信息没有签名");
    }
    const ReleaseMetadata m = metadata_fields(document);
    const auto signature = signature_member->is_string()
                               ? platform::base64_decode(signature_member->get<std::string>())
                               : std::nullopt;
    // This comes before the comparisons below, so the product, platform, channel, serial and date
    // they quote to the user are values covered by the signature.
    if (!signature || !net::verify_signature(expected.key, canonical_metadata_bytes(m), *signature)) {
        throw MetadataRefused("更新信息的签名无效");
    }
    if (m.product != RELEASE_PRODUCT) {
        throw MetadataRefused("更新信息属于其他产品（" + m.product + "）");
    }
    if (m.platform != expected.platform) {
        throw MetadataRefused("更新信息属于其他平台（" + m.platform + "）");
    }
    if (m.channel != expected.channel) {
        throw MetadataRefused("更新信息属于其他更新通道（" + m.channel + "）");
    }
    // An equal serial passes, or the current release would be refused on the second check. With a
    // floor of 7, serials 7 and 8 pass and 6 is refused.
    if (m.serial < expected.highest_serial) {
        throw MetadataRefused("更新信息比已接受过的旧（序号 " + std::to_string(m.serial) + " < " +
                              std::to_string(expected.highest_serial) + "）");
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(expected.now.time_since_epoch()).count();
    // The expiry second itself is already too late: at 1000.9 s the clock counts as 1000, so an
    // expiry of 1000 is refused and 1001 passes.
    if (m.expires <= now) {
        throw MetadataRefused("更新信息已过期（" + shown_date(m.expires) + "）");
    }
    if (m.package_size == 0 || m.package_size > MAX_PACKAGE_BYTES) {
        throw MetadataRefused("更新包过大（" + std::to_string(m.package_size) + " 字节，上限 " +
                              std::to_string(MAX_PACKAGE_BYTES) + " 字节）");
    }
    return m;
}

// Reads at most 31 bytes, enough for the 20 digits of the largest serial and a line end. "42\r\n"
// gives 42. A missing file, "42x", "-1" or a number beyond 64 bits gives 0, which sets no floor.
std::uint64_t read_highest_serial(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char text[32] = {};
    in.read(text, sizeof(text) - 1);
    std::string_view digits(text, static_cast<size_t>(in.gcount()));
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) {
        digits.remove_suffix(1);
    }
    std::uint64_t serial = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
    return error == std::errc() && end == digits.data() + digits.size() ? serial : 0;
}

void store_highest_serial(const std::filesystem::path& file, std::uint64_t serial) {
    // The stored serial never goes down here, and an equal one causes no write.
    if (serial > read_highest_serial(file)) {
        platform::write_file_atomically(file, std::to_string(serial) + "\n");
    }
}

}  // namespace vq
