// The next fire time of a schedule: 1,000 varied expressions (steps, lists,
// ranges, weekday and month names, years), one next_fire_after each, and an
// impossible one (31 February), whose search must end at once. The peer is
// python3-croniter on five-field lines of the same shapes and on its own
// impossible line, timed in its own process in the same run.
//
// Prints:
//   BENCH cron_next_fire <ours ns> <croniter ns> ns/next(lower-better) <ratio>
//   BENCH cron_next_fire_impossible <ours ns> <croniter ns> ns/next(lower-better) <ratio>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/time/rfc3339.hpp"
#include "bench/best_time.hpp"
#include "core/serve/cron_expression.hpp"

namespace {

using nyx::serve::CronExpression;

std::vector<CronExpression> expressions() {
  const char* weekdays[] = {"*", "2-6", "mon,wed,FRI", "1", "?"};
  const char* months[] = {"*", "jan-jun", "*/3", "12", "feb,aug"};
  std::vector<CronExpression> out;
  for (int i = 0; out.size() < 1000; ++i) {
    const std::string text = fmt::format("{} */{} {}-{} {} {} {}{}", i % 60, i % 29 + 1, i % 12, i % 12 + 6,
                                         i % 7 == 0 ? "13" : "*", months[i % 5], weekdays[(i / 5) % 5],
                                         i % 11 == 0 ? " 2026-2090" : "");
    if (auto c = CronExpression::parse(text)) out.push_back(std::move(*c));
  }
  return out;
}

double peer_ns(const char* mode) {
  const std::string cmd = fmt::format(
      "/usr/bin/python3 -c \"\n"
      "import croniter, datetime, time\n"
      "s = datetime.datetime(2026, 3, 4, 10, 7, 30, tzinfo=datetime.timezone.utc)\n"
      "lines = ['%d */%d %d-%d * * %s' % (i % 60, i % 29 + 1, i % 12, i % 12 + 6, ['*', '1-5', "
      "'mon,wed,fri'][i % 3]) "
      "for i in range(1000)] if '{0}' == 'many' else ['0 0 31 2 *']\n"
      "best = 1e30\n"
      "for r in range(3):\n"
      "    t = time.perf_counter()\n"
      "    for l in lines:\n"
      "        try: croniter.croniter(l, s).get_next(datetime.datetime)\n"
      "        except Exception: pass\n"
      "    best = min(best, time.perf_counter() - t)\n"
      "print(best / len(lines) * 1e9)\n\" 2>/dev/null",
      mode);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return read ? std::atof(line) : 0;
}

}  // namespace

int main() {
  const auto after = nyx::time::parse_rfc3339("2026-03-04T10:07:30Z");
  const auto all = expressions();
  std::size_t sink = 0;
  const double many = nyx::bench::best_seconds(20,
                                               [&] {
                                                 for (const auto& c : all)
                                                   sink += c.next_after(after) ? 1 : 0;
                                               }) /
                      static_cast<double>(all.size()) * 1e9;

  const auto impossible = *CronExpression::parse("0 0 0 31 2 *");
  constexpr int kImpossible = 10000;
  const double never = nyx::bench::best_seconds(5,
                                                [&] {
                                                  for (int i = 0; i < kImpossible; ++i)
                                                    sink += impossible.next_after(after) ? 1 : 0;
                                                }) /
                       kImpossible * 1e9;
  if (sink == 1) std::puts("");

  const double peer_many = peer_ns("many");
  const double peer_never = peer_ns("impossible");
  std::printf("BENCH cron_next_fire %.1f %.1f ns/next(lower-better) %.6f\n", many, peer_many,
              peer_many > 0 ? many / peer_many : 0);
  std::printf("BENCH cron_next_fire_impossible %.1f %.1f ns/next(lower-better) %.6f\n", never, peer_never,
              peer_never > 0 ? never / peer_never : 0);
}
