#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "async/task.hpp"

namespace nyx::web {

// A PDF by its declared media type (application/pdf, any case, parameters
// ignored) or, whatever is declared, by a body that starts with "%PDF-".
bool response_is_pdf(std::string_view content_type, std::string_view body);

namespace pdf {

// The text of the whole document, extracted on the runtime's blocking pool.
// Index 1: the failure text. Abandoning the wait leaves the extraction to
// finish on its thread, its result dropped.
async::Awaitable<std::variant<std::string, std::string>> extract_text(std::string body);

}  // namespace pdf
}  // namespace nyx::web
