#include "server/server_identity.h"

#include <algorithm>
#include <system_error>

#include "net/bounded_json.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace vq {

void write_server_record(const std::filesystem::path& file, const platform::ProcessIdentity& server) {
    const nlohmann::ordered_json record{{"pid", server.pid},
                                        {"start_time", server.start_time},
                                        {"executable", platform::path_to_utf8(server.executable)}};
    platform::write_file_atomically(file, record.dump(2) + "\n");
}

std::optional<platform::ProcessIdentity> read_server_record(const std::filesystem::path& file) {
    try {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (error || size > SERVER_RECORD_MAX_BYTES) {
            return std::nullopt;
        }
        const auto record = net::parse_bounded_json(platform::read_file(file));
        if (!record.is_object()) {
            return std::nullopt;
        }
        const auto pid = record.value("pid", nlohmann::ordered_json());
        const auto start = record.value("start_time", nlohmann::ordered_json());
        const auto executable = record.value("executable", nlohmann::ordered_json());
        if (!pid.is_number_integer() || !start.is_number_unsigned() || !executable.is_string()) {
            return std::nullopt;
        }
        platform::ProcessIdentity server;
        server.pid = pid.get<long>();
        server.start_time = start.get<std::uint64_t>();
        server.executable = platform::path_from_utf8(executable.get<std::string>());
        if (server.pid <= 0) {
            return std::nullopt;
        }
        return server;
    } catch (...) {
        return std::nullopt;
    }
}

bool still_running(const platform::ProcessIdentity& server) {
    const auto now = platform::process_identity(server.pid);
    return now && now->start_time == server.start_time;
}

AdoptionSearch find_server_to_adopt(const std::filesystem::path& record_file,
                                    const std::filesystem::path& server_dir,
                                    const std::vector<std::string>& image_names) {
    AdoptionSearch search;
    if (const auto recorded = read_server_record(record_file)) {
        const auto running = platform::process_identity(recorded->pid);
        // A PID reused by a later process has another start time.
        if (running && running->start_time == recorded->start_time &&
            platform::path_is_under(running->executable, server_dir)) {
            search.ours = running;
            return search;
        }
    }
    for (const auto& image : image_names) {
        for (auto& found : platform::processes_by_image_name(image)) {
            if (!search.ours && platform::path_is_under(found.executable, server_dir)) {
                search.ours = found;
            } else if (!platform::path_is_under(found.executable, server_dir)) {
                search.elsewhere.push_back(std::move(found));
            }
        }
    }
    return search;
}

}  // namespace vq
