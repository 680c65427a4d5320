// A child program for the process tests. Prints each argument after its own name as "[argument]"
// (UTF-8, one per line) and then acts on the arguments it knows:
//   --cwd        prints "cwd:<working folder>"
//   --stdin      prints "stdin:<first line>" or "stdin:EOF"
//   --stderr     writes a line to standard error
//   --crlf       prints "crlf" ended by CR LF
//   --unended    prints "unended" with no line end at all, last
//   --exit=N     exits with N
// If the C runtime and CommandLineToArgvW split the command line differently it says so, since a
// quoting that only one of them understands would break some programs.

#include <windows.h>
// shellapi.h needs windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Binary mode: the tests see exactly the bytes written here.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);

    std::vector<std::wstring> arguments(argv + 1, argv + argc);
    for (const auto& argument : arguments) {
        print("[" + utf8(argument) + "]\n");
    }

    int shell_count = 0;
    wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &shell_count);
    bool same = shell != nullptr && shell_count == argc;
    for (int i = 1; same && i < argc; ++i) {
        same = std::wcscmp(shell[i], argv[i]) == 0;
    }
    LocalFree(shell);
    if (!same) {
        print("the C runtime and CommandLineToArgvW disagree\n");
    }

    int exit_code = 0;
    bool unended = false;
    for (const auto& argument : arguments) {
        if (argument == L"--cwd") {
            wchar_t folder[MAX_PATH * 4];
            const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
            print("cwd:" + utf8(std::wstring(folder, length)) + "\n");
        } else if (argument == L"--stdin") {
            char line[256];
            print(std::fgets(line, sizeof(line), stdin) != nullptr ? "stdin:" + std::string(line)
                                                                   : "stdin:EOF\n");
        } else if (argument == L"--stderr") {
            std::fputs("this goes to standard error\n", stderr);
            std::fflush(stderr);
        } else if (argument == L"--crlf") {
            print("crlf\r\n");
        } else if (argument == L"--unended") {
            unended = true;
        } else if (argument.rfind(L"--exit=", 0) == 0) {
            exit_code = std::stoi(argument.substr(7));
        }
    }
    if (unended) {
        print("unended");
    }
    std::fflush(stdout);
    return exit_code;
}
