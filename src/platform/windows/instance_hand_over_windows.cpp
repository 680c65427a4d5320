// The hand-over channel on Windows: a local named pipe named after the folder, one instance,
// created first by the listener (so that nobody else can stand in for it) and reused for each
// request; remote clients are refused.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/common/hand_over_protocol.h"
#include "platform/folder_lock.h"
#include "platform/instance_hand_over.h"
#include "platform/paths.h"
#include "platform/windows/unique_handle.h"

namespace vq::platform {

using windows::UniqueHandle;

namespace {

std::wstring pipe_name(const std::filesystem::path& folder) {
    return L"\\\\.\\pipe\\" + path_from_utf8(folder_key(folder) + ".hand-over").native();
}

// Runs one overlapped operation on `handle` to its end, `timeout` passed, or `wake` signalled
// (then the operation is cancelled). The bytes moved, or nothing.
template <typename Start>
bool overlapped(HANDLE handle, Start start, DWORD timeout, HANDLE wake, DWORD* moved = nullptr) {
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) {
        return false;
    }
    OVERLAPPED operation{};
    operation.hEvent = done.get();
    if (!start(&operation)) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
            return true;
        }
        if (error != ERROR_IO_PENDING) {
            return false;
        }
        const HANDLE events[2] = {done.get(), wake};
        const DWORD waited = WaitForMultipleObjects(wake != nullptr ? 2 : 1, events, FALSE, timeout);
        if (waited != WAIT_OBJECT_0) {
            CancelIoEx(handle, &operation);
            DWORD ignored = 0;
            GetOverlappedResult(handle, &operation, &ignored, TRUE);
            return false;
        }
    }
    DWORD count = 0;
    if (!GetOverlappedResult(handle, &operation, &count, FALSE)) {
        return false;
    }
    if (moved != nullptr) {
        *moved = count;
    }
    return true;
}

constexpr DWORD PEER_TIMEOUT_MS = static_cast<DWORD>(hand_over::PEER_TIMEOUT.count());

bool read_line(HANDLE pipe, std::string_view expected, HANDLE wake) {
    char buffer[16];
    DWORD length = 0;
    while (length < expected.size()) {
        DWORD got = 0;
        const bool read = overlapped(
            pipe,
            [&](OVERLAPPED* operation) {
                return ReadFile(pipe, buffer + length, sizeof buffer - length, nullptr, operation) != FALSE;
            },
            PEER_TIMEOUT_MS, wake, &got);
        if (!read || got == 0) {
            return false;
        }
        length += got;
    }
    return std::string_view(buffer, length) == expected;
}

bool write_line(HANDLE pipe, std::string_view line, HANDLE wake) {
    DWORD written = 0;
    return overlapped(
               pipe,
               [&](OVERLAPPED* operation) {
                   return WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), nullptr, operation) !=
                          FALSE;
               },
               PEER_TIMEOUT_MS, wake, &written) &&
           written == line.size();
}

}  // namespace

struct HandOverListener::State {
    UniqueHandle pipe;
    UniqueHandle wake{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread;
};

HandOverListener::HandOverListener() = default;
HandOverListener::~HandOverListener() {
    stop();
}

bool HandOverListener::start(const std::filesystem::path& folder, std::function<void()> on_request) {
    stop();
    auto state = std::make_unique<State>();
    state->pipe = UniqueHandle(CreateNamedPipeW(
        pipe_name(folder).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0, nullptr));
    if (!state->pipe || !state->wake) {
        return false;  // ERROR_ACCESS_DENIED: another copy has the pipe
    }
    State* raw = state.get();
    state->thread = std::thread([raw, on_request = std::move(on_request)] {
        const HANDLE pipe = raw->pipe.get();
        while (WaitForSingleObject(raw->wake.get(), 0) != WAIT_OBJECT_0) {
            const bool connected = overlapped(
                pipe, [&](OVERLAPPED* operation) { return ConnectNamedPipe(pipe, operation) != FALSE; },
                INFINITE, raw->wake.get());
            if (connected && read_line(pipe, hand_over::REQUEST, raw->wake.get()) &&
                write_line(pipe, hand_over::ANSWER, raw->wake.get())) {
                FlushFileBuffers(pipe);
                on_request();
            }
            DisconnectNamedPipe(pipe);
        }
    });
    state_ = std::move(state);
    return true;
}

void HandOverListener::stop() {
    if (!state_) {
        return;
    }
    SetEvent(state_->wake.get());
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    state_.reset();
}

bool request_hand_over(const std::filesystem::path& folder) {
    const std::wstring name = pipe_name(folder);
    // One request is answered at a time; others find the pipe busy and try again until a
    // deadline (WaitNamedPipe alone may let another waiting copy take the free moment).
    const auto deadline = std::chrono::steady_clock::now() + 2 * hand_over::PEER_TIMEOUT;
    UniqueHandle pipe;
    while (!pipe) {
        pipe = UniqueHandle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe) {
            break;
        }
        if (GetLastError() != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() > deadline) {
            return false;  // nobody listens, or nobody answers
        }
        WaitNamedPipeW(name.c_str(), 50);
    }
    // The running copy may then bring its window to the front.
    AllowSetForegroundWindow(ASFW_ANY);
    return write_line(pipe.get(), hand_over::REQUEST, nullptr) &&
           read_line(pipe.get(), hand_over::ANSWER, nullptr);
}

}  // namespace vq::platform
