// A local download mirror for the demo: serves the files of one folder over plain HTTP on
// 127.0.0.1, on a free port. Prints "http://127.0.0.1:<port>/" once it listens, and ends when its
// standard input closes (the script that started it ends) or when it is killed.
//   vq_file_mirror <folder>

#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vq_file_mirror <folder>\n");
        return 2;
    }
    httplib::Server server;
    if (!server.set_mount_point("/", argv[1])) {
        std::fprintf(stderr, "vq_file_mirror: no such folder: %s\n", argv[1]);
        return 2;
    }
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "vq_file_mirror: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("http://127.0.0.1:%d/\n", port);
    std::fflush(stdout);
    std::thread stopper([&server] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        server.stop();
    });
    stopper.detach();
    server.listen_after_bind();
    return 0;
}
