// Shared by the fuzz targets: the input bytes handed to the
// readers as each kind of stream they meet: a regular file (whose size is
// known up front), a pipe, or a stream in memory with no descriptor at all.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/diagnostics.h"
#include "core/plane.h"

namespace lumasift::fuzz {

// Reports a broken property of the code under test and aborts, so the
// fuzzer keeps the input as a finding.
[[noreturn]] inline void finding(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "FUZZ FINDING: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// A stream over bytes in memory: no file descriptor, no size to ask for.
inline std::FILE* open_memory(const void* data, size_t size) {
  // fmemopen does not write through a "rb" stream; the cast only satisfies
  // its signature.
  std::FILE* f = fmemopen(const_cast<void*>(data), size, "rb");
  if (f == nullptr) finding("fmemopen failed");
  return f;
}

// A pipe holding the bytes, its writing end closed: a real descriptor that
// is not a regular file, as when the tool reads a FIFO or standard input.
// Null when the bytes do not fit the pipe's buffer.
inline std::FILE* open_pipe(const void* data, size_t size) {
  constexpr size_t kPipeCapacity = 60000;  // below the usual 64 KiB
  if (size > kPipeCapacity) return nullptr;
  int fds[2];
  if (pipe(fds) != 0) finding("pipe failed");
  const bool written = size == 0 || write(fds[1], data, size) == static_cast<ssize_t>(size);
  close(fds[1]);
  if (!written) finding("pipe write failed");
  std::FILE* f = fdopen(fds[0], "rb");
  if (f == nullptr) finding("fdopen failed");
  return f;
}

// One anonymous in-memory regular file, reused: fstat sees S_ISREG and the
// size, as it does for an image on disk.
class MemFile {
 public:
  MemFile() : fd_(memfd_create("lumasift-fuzz", 0)) {
    if (fd_ < 0) finding("memfd_create failed");
  }
  ~MemFile() { close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  // The file emptied, then holding `size` bytes, open for reading at its start.
  std::FILE* open_with(const void* data, size_t size) {
    reset();
    if (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) finding("memfd write failed");
    return open("rb");
  }

  // The file emptied and open for writing.
  std::FILE* open_empty() {
    reset();
    return open("wb");
  }

  [[nodiscard]] std::string contents() const {
    std::string bytes;
    char buf[4096];
    for (off_t pos = 0;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, pos);
      if (n < 0) finding("memfd read failed");
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      pos += n;
    }
    return bytes;
  }

 private:
  void reset() {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) finding("memfd reset failed");
  }
  std::FILE* open(const char* mode) {
    const int fd = dup(fd_);
    std::FILE* f = fd < 0 ? nullptr : fdopen(fd, mode);
    if (f == nullptr) finding("fdopen failed");
    return f;
  }

  int fd_;
};

// Closes a stream at scope exit, also when an Error is thrown past it.
class StreamGuard {
 public:
  explicit StreamGuard(std::FILE* f) : f_(f) {}
  ~StreamGuard() { std::fclose(f_); }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  [[nodiscard]] std::FILE* get() const { return f_; }

 private:
  std::FILE* f_;
};

// Every sample of `p` lies in [lo, hi].
inline bool samples_within(const Plane& p, int32_t lo, int32_t hi) {
  for (size_t k = 0; k < p.size(); ++k) {
    if (p.data()[k] < lo || p.data()[k] > hi) return false;
  }
  return true;
}

}  // namespace lumasift::fuzz
