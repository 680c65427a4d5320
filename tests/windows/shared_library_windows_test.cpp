#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "windows_test_support.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

// Built into folders of their own below the test program's (whose folder the loader searches):
// library_search/module/library_search_module.dll, and vq_search_dependency.dll in
// library_search/beside/ (says "beside") and library_search/decoy/ (says "decoy").
fs::path built(const std::wstring& folder, const std::wstring& file) {
    return test::helper_program(L"library_search") / folder / file;
}

struct SearchCase {
    const char* name;
    bool dependency_beside_module;
    bool decoy_in_current_folder;
    bool decoy_on_path;
    bool relative_module_path;
    std::string expected;  // the loader child's line
};

void PrintTo(const SearchCase& search, std::ostream* out) {
    *out << search.name;
}

// The module lies in <temp>/module/, the loading process runs in <temp>/work/, and a third folder
// <temp>/path/ is put first on PATH.
class SharedLibraryWindowsTest : public ::testing::TestWithParam<SearchCase> {
protected:
    test::TempDir temp{L"vq-library-search"};

    std::string load_in_child(const SearchCase& search) {
        const fs::path module_dir = temp / L"module";
        const fs::path work_dir = temp / L"work";
        const fs::path path_dir = temp / L"path";
        for (const auto& dir : {module_dir, work_dir, path_dir}) {
            fs::create_directories(dir);
        }
        fs::copy_file(built(L"module", L"library_search_module.dll"),
                      module_dir / L"library_search_module.dll");
        const auto dependency = [](const std::wstring& copy) {
            return built(copy, L"vq_search_dependency.dll");
        };
        if (search.dependency_beside_module) {
            fs::copy_file(dependency(L"beside"), module_dir / L"vq_search_dependency.dll");
        }
        if (search.decoy_in_current_folder) {
            fs::copy_file(dependency(L"decoy"), work_dir / L"vq_search_dependency.dll");
        }
        if (search.decoy_on_path) {
            fs::copy_file(dependency(L"decoy"), path_dir / L"vq_search_dependency.dll");
        }
        const std::wstring path = _wgetenv(L"PATH") != nullptr ? _wgetenv(L"PATH") : L"";
        test::ScopedEnv path_first(L"PATH", path_dir.wstring() + L";" + path);

        const std::string module = search.relative_module_path
                                       ? std::string("..\\module\\library_search_module.dll")
                                       : path_to_utf8(module_dir / L"library_search_module.dll");
        ProcessOptions options;
        options.arguments = {path_to_utf8(test::helper_program(L"library_loader.exe")), module};
        options.working_dir = work_dir;
        options.input = ProcessOptions::Input::Null;
        auto child = ChildProcess::start(options);
        std::string first_line = child->read_line().value_or("<no output>");
        while (child->read_line()) {
        }
        EXPECT_EQ(child->wait(), 0);
        return first_line;
    }
};

TEST_P(SharedLibraryWindowsTest, FindsTheModulesOwnDllsBesideItAndNowhereElse) {
    const SearchCase& search = GetParam();
    const std::string line = load_in_child(search);
    if (search.expected == "load failed") {
        EXPECT_EQ(line.rfind("load failed: ", 0), 0u) << line;
    } else {
        EXPECT_EQ(line, search.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Search, SharedLibraryWindowsTest,
    ::testing::Values(
        // name, beside the module, decoy in the current folder, decoy on PATH, relative path, line
        SearchCase{"BesideTheModuleOnly", true, false, false, false, "beside"},
        SearchCase{"BesideTheModuleWinsOverTheCurrentFolderAndPath", true, true, true, false, "beside"},
        SearchCase{"NotTakenFromTheCurrentFolder", false, true, false, false, "load failed"},
        SearchCase{"NotTakenFromPath", false, false, true, false, "load failed"},
        SearchCase{"RelativeModulePathStillSearchesItsFolder", true, true, false, true, "beside"}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::platform
