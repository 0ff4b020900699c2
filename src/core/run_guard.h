// What a run must undo when it ends before completing: the temporary files
// and folders it created and the child processes it is waiting for, guarded
// here; the front ends clear them through lumasift/run_guard.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "lumasift/run_guard.h"

namespace lumasift {

// Paths removed if the run ends early (a fatal error or an interrupt).
void guard_temporary(const std::string& path);
void release_temporary(const std::string& path);

// Paths left for the user to look at when the run fails (the compressor's
// input where it wrote nothing), but removed when it is interrupted.
void keep_unless_interrupted(const std::string& path);

// Makes the folder `path` (mode 0700) and guards it: if the run ends early
// it is removed with everything in it. Made under the guard's lock, so that
// a run being ended at that moment either removes it or never has it made.
// False when it cannot be made (errno tells why) or the run is ending.
[[nodiscard]] bool make_guarded_folder(const std::string& path);
// Removes a guarded folder with everything in it, and stops guarding it.
void remove_guarded_folder(const std::string& path) noexcept;

// Children, each the leader of its own process group, that are sent the
// interrupting signal, and waited for, before the run's files are removed.
// spawn_guarded_child() runs `spawn` (which starts the child and returns its
// pid, or 0 when it could not); a run being ended meanwhile waits for the
// start to finish and ends that child too, and nothing is started once the
// run is ending (0). Release a child once it has ended, before reaping it, so
// that its pid cannot be reused while it is guarded.
[[nodiscard]] pid_t spawn_guarded_child(const std::function<pid_t()>& spawn);
void release_child(pid_t pid);

// Waits for the child `pid` to end, without reaping it: true when it has
// ended within `milliseconds`.
[[nodiscard]] bool child_ended_within(pid_t pid, int64_t milliseconds) noexcept;
// Waits for the child `pid` to end, without reaping it.
void wait_for_child(pid_t pid) noexcept;

}  // namespace lumasift
