#pragma once
// The web control end's one page: HTML, stylesheet and script, compiled into the module so it
// works on a network without internet access. The script and stylesheet are separate files
// because the Content-Security-Policy allows nothing inline.

namespace vq::web {

extern const char* const PAGE_HTML;
extern const char* const PAGE_CSS;
extern const char* const PAGE_JS;
extern const char* const PAGE_CHART_JS;

}  // namespace vq::web
