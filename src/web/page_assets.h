#pragma once
// The web control end's one page: HTML, stylesheet, scripts and icon, compiled into the module so
// it works on a network without internet access. The scripts and the stylesheet are separate
// files because the Content-Security-Policy allows nothing inline.

namespace vq::web {

extern const char* const PAGE_HTML;
extern const char* const PAGE_CSS;
extern const char* const PAGE_JS;        // page_script.cpp
extern const char* const PAGE_CHART_JS;  // page_chart.cpp
extern const char* const PAGE_FAVICON_SVG;

}  // namespace vq::web
