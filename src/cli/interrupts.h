// SIGINT, SIGTERM and SIGHUP end a run through interrupt_exit(): its
// temporaries removed, its existing files untouched, status 128 + signal.
#pragma once

namespace lumasift {

// Blocks the three signals in the calling thread, and so in every thread and
// child it starts later, and starts one thread that waits for them. Call
// first thing in main, before any other thread exists. Children that must
// see the signals (the compressor script) unblock them when they start.
void handle_interrupts();

}  // namespace lumasift
