// What a run must undo when it ends before completing, and the claim that
// makes its commit whole. A run guards the temporary files and folders it
// creates and the child processes it waits for (the compressor scripts); a
// front end whose run stops with an error or an interrupt removes them
// (remove_guarded()), and a run that reaches its commit no longer yields to
// an interrupt, so that its files are replaced whole or not at all. This is
// the one state of the process that outlives a call: the interrupt path
// must find it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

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

// The front end's side.

// Sends every guarded child's process group `signal`, waits for the
// children to end, up to a grace of about 2 s (cut short by
// hurry_guarded()), then kills what is left of their groups (SIGKILL);
// removes the guarded paths and folders, and from then on makes no folder
// and starts no child. Safe to call from any thread, more than once.
void remove_guarded(int signal = SIGTERM) noexcept;

// Ends the grace of a remove_guarded() under way, or of the next one: the
// children still running are killed at once. Safe from any thread.
void hurry_guarded() noexcept;

// Removes the files a failed run leaves for the user to look at (the
// compressor's input where it wrote nothing): the interrupt path, after
// remove_guarded().
void remove_kept() noexcept;

// Claims the end of the run for the calling thread: the first caller goes
// on, every later one waits for the process to end. The commit (log line,
// renames) claims it, and so do an interrupt and the report of an error, so
// that none cuts another short (with several compressor jobs, an interrupt
// can make a job fail while the interrupt is being handled). A thread that
// holds the claim may claim again. Never released.
void claim_end() noexcept;

// The commit's claim.
inline void begin_commit() noexcept { claim_end(); }

}  // namespace lumasift
