// The page's files as the web end serves them: byte for byte what src/web/page/ holds, with their
// content types, and under the same security headers as every other answer.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "web_server_fixture.h"

namespace vq::web {
namespace {

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(WebServerTest, ThePageIsServedAsItsFilesHoldIt) {
    start("");
    const struct {
        const char* path;
        const char* file;
        const char* type;
    } cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/app.css", "app.css", "text/css; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/chart.js", "chart.js", "text/javascript; charset=utf-8"},
        {"/favicon.svg", "favicon.svg", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        auto answer = get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, 200) << c.path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), c.type) << c.path;
        const std::string expected = file_text(std::filesystem::path(VQ_PAGE_DIR) / c.file);
        EXPECT_FALSE(expected.empty()) << c.file;
        EXPECT_TRUE(answer->body == expected) << c.path << ": " << answer->body.size() << " bytes served, "
                                              << expected.size() << " in the file";
        EXPECT_EQ(answer->get_header_value("Content-Security-Policy").rfind("default-src 'self';", 0), 0u)
            << c.path;
    }
}

}  // namespace
}  // namespace vq::web
