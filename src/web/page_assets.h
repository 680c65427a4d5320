#pragma once
// The web control end's one page: HTML, stylesheet, scripts and icons, compiled into the module so
// it works on a network without internet access. They are the files in src/web/page/, embedded at
// build time byte for byte (see cmake/EmbedFiles.cmake). The scripts and the stylesheet are
// separate files because the Content-Security-Policy allows nothing inline.
#include <string_view>

namespace vq::web {

extern const std::string_view PAGE_HTML;         // page/index.html
extern const std::string_view PAGE_CSS;          // page/app.css
extern const std::string_view PAGE_JS;           // page/app.js
extern const std::string_view PAGE_CHART_JS;     // page/chart.js
extern const std::string_view PAGE_FAVICON_SVG;  // page/favicon.svg
// For a phone's home screen: the web-app manifest and its icons (scripts/make_page_icons.mjs).
extern const std::string_view PAGE_MANIFEST;  // page/manifest.webmanifest
extern const std::string_view PAGE_ICON_180;  // page/icon-180.png
extern const std::string_view PAGE_ICON_192;  // page/icon-192.png
extern const std::string_view PAGE_ICON_512;  // page/icon-512.png

}  // namespace vq::web
