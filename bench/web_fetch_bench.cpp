// Fetched-content conversion against the usual tools, on inputs made here:
//   html_to_markdown_5mb: MB/s of ours, npm turndown and pandoc (gfm) on the
//     same 5 MiB page; the ratio is ours over the faster peer.
//   pdf_text_5mb: wall time of extract_text on a 5 MiB multi-page PDF against
//     pdftotext; the ratio is ours over its time. Peak RSS beside it.
//   pdf_worker_latency: the worst latency of a no-op task on the runtime
//     while an extraction runs (it must not hold a worker).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "bench/best_time.hpp"
#include "testing/command.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"
#include "web/html_convert.hpp"
#include "web/pdf_text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Repeats one section with headings, links, lists, a table and a quote until the text reaches the
// wanted size. The size is tested before a section is added, so the page ends slightly above it
// and no element is cut in half.
std::string page_of(std::size_t bytes) {
  std::string html = "<html><head><title>bench</title><style>p{}</style></head><body>";
  for (int i = 0; html.size() < bytes; ++i) {
    html += "<h2>Section " + std::to_string(i) +
            "</h2><p>Some <b>bold</b> text, <em>soft</em> words and a <a href=\"/p/" + std::to_string(i) +
            "\">link</a> in a paragraph that runs on for a while.</p><ul><li>first item</li>" +
            "<li>second "
            "<code>code</code></li></ul><table><tr><th>k</th><th>v</th></tr><tr><td>1</td><td>2</td></tr>" +
            "</table><blockquote><p>quoted line</p></blockquote>\n";
  }
  return html + "</body></html>";
}

// Wall time of the whole command, so process start, file reading and writing are included.
double seconds_of(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const auto r = nyx::testing::run_command(argv);
  if (r.exit_code != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string slurp(const std::filesystem::path& p) {
  // Binary mode keeps the bytes of a PDF as they are. A file that cannot be opened gives an empty
  // string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Peak RSS of one run of the program, in KiB (its own wait4 figure, so no
// earlier child counts).
long peak_rss_kb_of(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null pointer after the last argument. The other pointers refer to strings of
    // argv, which stay alive in the child until the new program replaces it.
    args.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    // Only standard output is discarded; error messages of the program still show.
    dup2(null, 1);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be written twice.
    _exit(127);
  }
  int status = 0;
  rusage u{};
  // The usage returned here belongs to the child just reaped, whereas getrusage with
  // RUSAGE_CHILDREN would give the largest of all children so far.
  wait4(pid, &status, 0, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // The child run that measures our peak RSS: one extraction, nothing else.
  if (argc == 3 && std::string_view(argv[1]) == "--extract-only") {
    // The same number of workers as in the timed run further down.
    nyx::async::Runtime rt({.worker_threads = 2});
    // The file is read whole into memory first, so its bytes are part of the measured peak. Index
    // 0 of the result is the text, index 1 an error message.
    auto text = rt.block_on(nyx::web::pdf::extract_text(slurp(argv[2])));
    return text.index() == 0 ? 0 : 1;
  }
  nyx::testing::TempDir dir("nyx-web-bench");
  const std::string root = nyx::testing::source_root().string();

  // HTML to Markdown.
  const std::string html = page_of(5u << 20);
  // The peers read the page from disk, while our converter gets the string in memory.
  const auto page_path = dir.write("page.html", html);
  const double mb = static_cast<double>(html.size()) / 1e6;
  // Adding up the output sizes and printing them keeps the conversion from being optimized away.
  std::size_t sink = 0;
  const double ours = nyx::bench::best_seconds(3, [&] { sink += nyx::web::html_to_markdown(html).size(); });
  // The script starts its clock after loading the module and reading the page, so Node's start-up
  // is not counted. It prints the seconds as a plain number, which is parsed below.
  const std::string turndown = R"js(
    const TurndownService = require(process.argv[1] + '/node_modules/turndown');
    const html = require('fs').readFileSync(process.argv[2], 'utf8');
    const t = new TurndownService();
    const start = process.hrtime.bigint();
    t.turndown(html);
    process.stdout.write(String(Number(process.hrtime.bigint() - start) / 1e9));)js";
  const auto td = nyx::testing::run_command({"node", "-e", turndown, root, page_path.string()});
  // A failed run gets an absurdly long time, so the minimum below picks pandoc.
  const double turndown_s = td.exit_code == 0 ? std::stod(td.out) : 1e30;
  const double pandoc_s = seconds_of(
      {"pandoc", "-f", "html", "-t", "gfm", "-o", (dir.path() / "out.md").string(), page_path.string()});
  // The faster peer is the one with the smaller time.
  const double peer = std::min(turndown_s, pandoc_s);
  std::printf("# turndown %.3f s, pandoc %.3f s, ours %.3f s (%zu)\n", turndown_s, pandoc_s, ours, sink);
  // Throughput, so a ratio above 1 means ours is faster. The 5 MiB page is about 5.24 MB: 0.05 s
  // gives about 105 MB/s, a peer at 0.5 s about 10.5 MB/s, and the ratio is 10.
  std::printf("BENCH html_to_markdown_5mb %.2f %.2f MB/s %.2f\n", mb / ours, mb / peer,
              (mb / ours) / (mb / peer));

  // PDF text.
  const std::string make_pdf = R"js(
    const { PDFDocument, StandardFonts } = require(process.argv[1] + '/node_modules/pdf-lib');
    (async () => {
      const doc = await PDFDocument.create();
      const font = await doc.embedFont(StandardFonts.Helvetica);
      let size = 0;
      for (let p = 0; size < 5 * 1024 * 1024; ++p) {
        const page = doc.addPage();
        for (let l = 0; l < 60; ++l) page.drawText('Line ' + l + ' of page ' + p + ': quarterly numbers went up again.', { x: 20, y: 800 - l * 13, size: 10, font });
        if (p % 50 === 49) size = (await doc.save({ useObjectStreams: false })).length;
      }
      require('fs').writeFileSync(process.argv[2], await doc.save({ useObjectStreams: false }));
    })();)js";
  const auto pdf_path = dir.path() / "doc.pdf";
  const auto made = nyx::testing::run_command({"node", "-e", make_pdf, root, pdf_path.string()});
  // Without the document none of the PDF measurements can run; the HTML result has been printed by
  // then.
  if (made.exit_code != 0) {
    std::fprintf(stderr, "pdf-lib failed: %s\n", made.err.c_str());
    return 1;
  }
  const std::string pdf = slurp(pdf_path);
  nyx::async::Runtime rt({.worker_threads = 2});
  // Kept outside the timed function, so it holds the worst latency over all of its runs. It is
  // written on a worker and read by the main thread.
  std::atomic<long long> worst_us{0};
  const double ours_pdf = nyx::bench::best_seconds(3, [&] {
    // The coroutine uses the lambda's captures by reference. That holds because the closure lives
    // until the end of this full expression and block_on returns only when the coroutine is done.
    rt.block_on([&]() -> nyx::async::Awaitable<void> {
      // Spawned as a task of its own, so the probes below run beside the extraction instead of
      // after it.
      auto extraction = nyx::async::Runtime::current()->spawn(nyx::web::pdf::extract_text(pdf));
      // No-op tasks meanwhile: how long each waits for a worker.
      for (int i = 0; i < 200; ++i) {
        // The interval covers queueing the task, running it and resuming here after the join.
        const auto queued = Clock::now();
        co_await nyx::async::Runtime::current()
            ->spawn([]() -> nyx::async::Awaitable<void> { co_return; }())
            .join();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - queued).count();
        // A separate load and store is enough, since this coroutine is the only writer.
        worst_us = std::max<long long>(worst_us, us);
        co_await nyx::async::Clock::real()->sleep(std::chrono::milliseconds(2));
      }
      auto text = co_await extraction.join();
      if (text.index() == 1) std::fprintf(stderr, "extract_text: %s\n", std::get<1>(text).c_str());
    }());
  });
  // The "-" sends the text to standard output. The time returned by seconds_of is dropped, because
  // best_seconds takes its own.
  const double peer_pdf = nyx::bench::best_seconds(3, [&] {
    seconds_of({"pdftotext", pdf_path.string(), "-"});
  });
  // After the fork /proc/self/exe still names this program, so the child starts it again in its
  // extraction mode.
  const long ours_rss = peak_rss_kb_of({"/proc/self/exe", "--extract-only", pdf_path.string()});
  const long peer_rss = peak_rss_kb_of({"pdftotext", pdf_path.string(), "-"});
  std::printf("# pdf of %zu bytes\n", pdf.size());
  // These are times, so here a ratio below 1 means ours is faster, the reverse of the HTML line.
  std::printf("BENCH pdf_text_5mb %.1f %.1f ms %.2f\n", ours_pdf * 1e3, peer_pdf * 1e3, ours_pdf / peer_pdf);
  std::printf("BENCH pdf_text_5mb_peak_rss %ld %ld KiB %.2f\n", ours_rss, peer_rss,
              static_cast<double>(ours_rss) / static_cast<double>(peer_rss));
  std::printf("BENCH pdf_worker_latency %lld 1000 us %.3f\n", worst_us.load(),
              static_cast<double>(worst_us.load()) / 1000.0);
  return 0;
}
