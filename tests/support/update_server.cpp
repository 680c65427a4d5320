#include "support/update_server.h"

#include <stdexcept>

#include "net/signature.h"
#include "platform/base64.h"
#include "platform/text_file.h"
#include "support/test_support.h"

namespace vq::test {

UpdateServer::UpdateServer() {
    http_.server().Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
        std::string body;
        {
            std::lock_guard lock(mutex_);
            ++requests_[request.path];
            const auto it = bodies_.find(request.path);
            if (it == bodies_.end()) {
                response.status = 404;
                response.set_content("<html><body>not found</body></html>", "text/html");
                return;
            }
            body = it->second;
        }
        if (!chunked_) {
            response.set_content(body, "application/octet-stream");
            return;
        }
        response.set_chunked_content_provider(
            "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                if (offset < body.size()) {
                    sink.write(body.data() + offset, std::min<size_t>(1000, body.size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
    });
    http_.start();
}

UpdateServer::~UpdateServer() {
    // Before the bodies and counts that the handler uses go.
    http_.stop();
}

std::string UpdateServer::base_url() const {
    return http_.url();
}

UpdateSource UpdateServer::source() const {
    return UpdateSource{base_url(), test_update_public_key()};
}

void UpdateServer::serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
}

void UpdateServer::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    bodies_.erase(path);
}

int UpdateServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(path);
    return it != requests_.end() ? it->second : 0;
}

std::string UpdateServer::package_path() const {
    // Paths arrive decoded: the program sends the name percent-encoded, the server reads it back.
    return "/" + std::string(PACKAGE_FILE_NAME);
}

std::string UpdateServer::publish_package(const std::vector<ArchiveEntry>& entries,
                                          const std::string& signed_version) {
    TempDir folder;
    const auto file = folder / "package.zip";
    write_archive(file, ArchiveFormat::Zip, entries);
    std::string package = read_bytes(file);
    serve(package_path(), package);
    serve(package_path() + ".sig", sign_package(package, signed_version, test_update_secret_key()));
    publish_metadata(signed_version, package);
    return package;
}

ReleaseMetadata UpdateServer::publish_metadata(const std::string& version, const std::string& package,
                                               const std::function<void(ReleaseMetadata&)>& change,
                                               const std::string& secret_key) {
    net::Sha512Hasher hasher;
    hasher.update(package);
    ReleaseMetadata metadata;
    metadata.product = std::string(RELEASE_PRODUCT);
    metadata.platform = std::string(this_release_platform());
    metadata.channel = std::string(DEFAULT_RELEASE_CHANNEL);
    metadata.version = version;
    metadata.serial = 100;
    metadata.expires =
        std::chrono::duration_cast<std::chrono::seconds>(
            (std::chrono::system_clock::now() + std::chrono::hours(24 * 30)).time_since_epoch())
            .count();
    metadata.package_file = std::string(PACKAGE_FILE_NAME);
    metadata.package_size = package.size();
    metadata.package_sha512 = hasher.hex_digest();
    if (change) {
        change(metadata);
    }
    serve("/version.json", signed_metadata_document(metadata, *platform::base64_decode(secret_key)));
    return metadata;
}

std::string test_update_secret_key() {
    std::string text = platform::read_file(VQ_TEST_UPDATE_KEY_FILE);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

net::PublicKey test_update_public_key() {
    const auto secret = platform::base64_decode(test_update_secret_key());
    net::PublicKey key{};
    // libsodium's secret key carries the public half in its last 32 bytes.
    std::copy(secret->end() - 32, secret->end(), key.begin());
    return key;
}

std::string sign_package(const std::string& package, const std::string& version,
                         const std::string& secret_key) {
    net::Sha512Hasher hasher;
    hasher.update(package);
    const auto secret = platform::base64_decode(secret_key);
    return platform::base64_encode(
               net::sign_message(*secret, signed_package_message(version, hasher.hex_digest()))) +
           "\n";
}

}  // namespace vq::test
