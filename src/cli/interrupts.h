// SIGINT, SIGTERM, SIGHUP and SIGPIPE end a run through interrupt_exit():
// its temporaries removed, its existing files untouched, status 128 +
// signal; a second one kills the compressor scripts still running at once.
// A write to standard output whose reader has gone raises no signal: the
// front end sees the broken pipe and ends the run the same way.
#pragma once

namespace lumasift {

// Blocks the four signals in the calling thread, and so in every thread and
// child it starts later, and starts one thread that waits for them. Call
// first thing in main, before any other thread exists. Children that must
// see the signals (the compressor script) unblock them when they start.
void handle_interrupts();

}  // namespace lumasift
