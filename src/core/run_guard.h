// What a run must undo when it ends before completing: the temporary files
// it created and a child process it is waiting for. The front ends clear
// them on an error or an interrupt; a run that reaches its commit no longer
// yields to an interrupt, so its files are replaced whole or not at all.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace lumasift {

// Paths removed if the run ends early (a fatal error or an interrupt).
void guard_temporary(const std::string& path);
void release_temporary(const std::string& path);

// A child process (leader of its own process group) that is sent the
// interrupting signal, and waited for, before the run's files are removed.
void guard_child(pid_t pid);
void release_child();

// Sends the guarded child `signal`, waits for it to end and removes the
// guarded paths. Safe to call from any thread, more than once.
void remove_guarded(int signal = SIGTERM) noexcept;

// Claims the end of the run for the calling thread: the first caller goes
// on, every later one waits for the process to end. The commit (log line,
// renames) claims it, and so does an interrupt, so that one never cuts the
// other short. Never released.
void claim_end() noexcept;

// The commit's claim.
inline void begin_commit() noexcept { claim_end(); }

}  // namespace lumasift
