#pragma once
// A local update server for tests: serves texts by path on 127.0.0.1 on a free port, counts
// the requests per path, and can leave out Content-Length. Packages are signed with the
// repository's test key, as the release signer would.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/local_http_server.h"
#include "update/release_metadata.h"
#include "update/update_source.h"

namespace vq::test {

// The test key pair's halves (base64 of the secret key file; the public key as bytes).
std::string test_update_secret_key();
net::PublicKey test_update_public_key();

class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string base_url() const;
    // An update source for this server that trusts the test key.
    UpdateSource source() const;

    // Serves `body` at `path` (decoded, such as "/version.json").
    void serve(const std::string& path, std::string body);
    void remove(const std::string& path);
    // Bodies are then sent chunked, without Content-Length.
    void set_chunked(bool chunked) { chunked_ = chunked; }
    // Every answer waits this long first.
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }
    int requests(const std::string& path) const;

    // A ZIP package of `entries` and its signature for `signed_version`, both served at the
    // package's paths, and signed release metadata for it offering `signed_version` at
    // /version.json. Returns the package bytes.
    std::string publish_package(const std::vector<ArchiveEntry>& entries, const std::string& signed_version);
    std::string package_path() const;

    // Release metadata for `package` as `version` (the test key's, valid for 30 days from the real
    // time, serial 100), changed by `change`, signed with `secret_key`, served as /version.json.
    ReleaseMetadata publish_metadata(const std::string& version, const std::string& package,
                                     const std::function<void(ReleaseMetadata&)>& change = {},
                                     const std::string& secret_key = test_update_secret_key());

private:
    LocalHttpServer http_;
    std::atomic<bool> chunked_{false};
    std::atomic<int> delay_ms_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> requests_;
};

// The base64 signature text of a package for a version, as vq_sign_release writes it.
std::string sign_package(const std::string& package, const std::string& version,
                         const std::string& secret_key);

}  // namespace vq::test
