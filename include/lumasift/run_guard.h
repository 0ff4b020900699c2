// The end of a run that writes files: what a front end calls when the run
// stops early, and the claim that makes its commit whole. A run guards the
// temporary files and folders it creates and the child processes it waits
// for (the compressor scripts); a run that stops with an error or an
// interrupt removes them, and a run that reaches its commit no longer
// yields to an interrupt, so that its files are replaced whole or not at
// all.
#pragma once

#include <signal.h>

namespace lumasift {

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
