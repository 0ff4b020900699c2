// Files a run makes for itself beside files that others may see or plant:
// names with a random part, created exclusively, never through a link.
#pragma once

#include <sys/types.h>

#include <string>

namespace lumasift {

// 16 hexadecimal digits from the system's random source (a clock and a
// counter where it has none): a name part no one can predict.
[[nodiscard]] std::string random_name_part();

// Creates `prefix` + a random part + `suffix` for writing, exclusively and
// never through a link (mode as for open(); the umask applies), and guards
// it (guard/run_guard.h) when `guard` is set. A name that is taken costs
// another try. Returns the descriptor and sets `path`; -1 (errno set) when
// it cannot be made.
[[nodiscard]] int create_private_file(const std::string& prefix, const std::string& suffix, mode_t mode, bool guard,
                                      std::string& path);

}  // namespace lumasift
