#pragma once

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::fs {

// The name of a temporary file that write_file_atomic makes beside its target:
// "{target}.{ns}.{pid}.{n}.tmp". `target` is cut so the whole name stays
// within 255 bytes; the numbers keep writers of one process (n), of other
// processes (pid) and of earlier runs (ns) apart.
std::string temp_file_name(std::string_view target, std::uint64_t ns, pid_t pid, std::uint64_t n);

// A fresh temporary name beside `target`: now, this process, and a counter
// that keeps its threads apart.
std::string temp_name_for(std::string_view target);

// What a name made by temp_file_name tells: the (possibly cut) target name
// and the writer's pid. Nothing for other names.
struct TempFileOrigin {
  std::string_view target;
  pid_t writer;
};
std::optional<TempFileOrigin> temp_file_origin(std::string_view name);

}  // namespace nyx::fs
