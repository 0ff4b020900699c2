// What a run must undo when it ends before completing: the temporary files
// it created and a child process it is waiting for. The fatal path and the
// interrupt path both clear them; a run that reaches its commit no longer
// yields to an interrupt, so its files are replaced whole or not at all.
#pragma once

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

// Ends the guarded child and removes the guarded paths. Safe to call from
// any thread, more than once.
void remove_guarded() noexcept;

// The interrupt path: removes what is guarded, flushes standard output,
// writes "\n<program> ERROR: interrupted\n" to standard error and ends the
// process with status 128 + signal. Once a commit has begun it waits
// instead, so that the committing thread ends the process.
[[noreturn]] void interrupt_exit(int signal) noexcept;

// Marks the start of the run's commit (log line, renames): from here on an
// interrupt waits for the process to end. Never undone.
void begin_commit() noexcept;

}  // namespace lumasift
