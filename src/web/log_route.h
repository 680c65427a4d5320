#pragma once
// GET /api/log, apart from the HTTP library: the page asks with `after=<id>` for just the lines
// newer than the last one it shows (so it can append them and leave a line being selected
// alone); scripts ask with `lines=N` for the last N lines as plain texts.

#include <optional>
#include <string>

#include "desktop/web_module_api.h"

namespace vq::web {

struct JsonAnswer {
    int status;
    std::string body;  // JSON; {"error": text} when status is not 200
};

// `after` and `lines` are the query values, absent when not given. An answer to `after` names the
// run it comes from (`run`: `run_id`): the program's log counts its lines from 1 in every run, so
// a page that sees a new run starts its pane afresh instead of asking for lines after an id of
// the old run (which would skip the new run's first lines).
JsonAnswer answer_log_request(const VqWebController* controller, const std::optional<std::string>& after,
                              const std::optional<std::string>& lines, const std::string& run_id);

// The `after` value: a decimal id of at most 15 digits (a JavaScript number holds it exactly).
std::optional<long long> parse_log_after(const std::string& text);

}  // namespace vq::web
