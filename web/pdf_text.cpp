/*
 * Recognises PDF responses and turns their bytes into plain text with poppler. The coroutine
 * extract_text moves the body to a blocking worker, where extract_now does the parsing, and then
 * adds context to any failure. Both variant alternatives are strings, so results are built by
 * index: 0 for text, 1 for the reason.
 */
#include "web/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <exception>
#include <limits>
#include <memory>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"

namespace nyx::web {

bool response_is_pdf(std::string_view content_type, std::string_view body) {
  const auto media = text::trim(content_type.substr(0, content_type.find(';')));
  if (text::equals_ignoring_ascii_case(media, "application/pdf")) return true;
  return body.size() > 4 && body.starts_with("%PDF-");
}

namespace pdf {
namespace {

void quiet(const std::string&, void*) {}

// Index 1: the extractor's reason.
std::variant<std::string, std::string> extract_now(const std::string& body) {
  using Result = std::variant<std::string, std::string>;
  // A static initialiser runs once even with several workers, so poppler's process-wide error hook
  // is set a single time, before the first document is loaded.
  static const bool silenced = [] {
    poppler::set_debug_error_function(&quiet, nullptr);
    return true;
  }();
  (void)silenced;
  // The loader takes its length as an int, so a larger body has to be refused before the cast
  // below.
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Result(std::in_place_index<1>, "the document is too large");
  }
  // The document reads from the caller's buffer, so body must outlive doc. It does, because the
  // worker's closure owns the string for the whole call.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(body.data(), static_cast<int>(body.size())));
  if (!doc) return Result(std::in_place_index<1>, "the document is damaged or not a PDF");
  if (doc->is_locked()) return Result(std::in_place_index<1>, "the document is encrypted");
  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page that cannot be created is skipped, and the text of the others is still returned.
    if (!page) continue;
    // An empty rectangle asks poppler for the text of the whole page.
    const auto bytes = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    out.append(bytes.data(), bytes.size());
    out.push_back('\n');
  }
  return Result(std::in_place_index<0>, std::move(out));
}

}  // namespace

async::Awaitable<std::variant<std::string, std::string>> extract_text(std::string body) {
  using Result = std::variant<std::string, std::string>;
  std::variant<std::string, std::string> extracted;
  try {
    extracted = co_await async::spawn_blocking([body = std::move(body)] { return extract_now(body); });
  } catch (const std::exception& e) {
    // Cancellation has to travel on as an exception; turned into a failure text, it would look
    // like a bad document.
    if (async::is_operation_aborted(std::current_exception())) throw;
    co_return Result(std::in_place_index<1>, std::string("PDF text extraction worker failed: ") + e.what());
  }
  if (extracted.index() == 1) {
    co_return Result(std::in_place_index<1>,
                     "Could not parse or extract text from PDF: " + std::get<1>(extracted));
  }
  // Each page adds a newline even when it has no text, so the result is trimmed before the
  // emptiness test.
  if (text::trim(std::get<0>(extracted)).empty()) {
    co_return Result(std::in_place_index<1>,
                     "PDF contains no extractable text; it may be image-only or scanned");
  }
  co_return extracted;
}

}  // namespace pdf
}  // namespace nyx::web
