// The page's files as the web end serves them: byte for byte what src/web/page/ holds, with their
// content types, and under the same security headers as every other answer.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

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
        {"/manifest.webmanifest", "manifest.webmanifest", "application/manifest+json"},
        {"/icon-180.png", "icon-180.png", "image/png"},
        {"/icon-192.png", "icon-192.png", "image/png"},
        {"/icon-512.png", "icon-512.png", "image/png"},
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

// The manifest a phone reads to put the page on its home screen: it parses, opens the page itself
// without the browser's bars, and every icon it names is served as a PNG of the size it says.
TEST_F(WebServerTest, TheManifestNamesIconsThatAreServedAtTheirSizes) {
    start("");
    const Json manifest = Json::parse(get("/manifest.webmanifest")->body);
    EXPECT_EQ(manifest["start_url"], "/");
    EXPECT_EQ(manifest["display"], "standalone");
    std::set<std::string> sizes;
    for (const Json& icon : manifest["icons"]) {
        auto answer = get(icon["src"].get<std::string>());
        ASSERT_TRUE(answer) << icon;
        ASSERT_EQ(answer->status, 200) << icon;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png") << icon;
        // The PNG's own width and height (its IHDR chunk, big-endian, after the 8-byte signature).
        const std::string& png = answer->body;
        ASSERT_GT(png.size(), 24u);
        ASSERT_EQ(png.substr(1, 3), "PNG");
        const auto number = [&png](size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) |
                   (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        const std::string size = std::to_string(number(16)) + "x" + std::to_string(number(20));
        EXPECT_EQ(size, icon["sizes"]) << icon;
        sizes.insert(size);
    }
    EXPECT_EQ(sizes, (std::set<std::string>{"180x180", "192x192", "512x512"}));
    const std::string page = get("/")->body;
    EXPECT_NE(page.find("<link rel=\"manifest\" href=\"/manifest.webmanifest\">"), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"apple-touch-icon\" href=\"/icon-180.png\">"), std::string::npos);
}

}  // namespace
}  // namespace vq::web
