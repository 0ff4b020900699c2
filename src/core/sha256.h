// SHA-256 (FIPS 180-4) over bytes given in pieces, for the checksums that
// tie a run's components and input to the restore that checks them. The
// blocks are compressed with the CPU's SHA instructions where it has them,
// else by the portable rounds; both give the same digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lumasift/checksums.h"

namespace lumasift {

class Sha256 {
 public:
  Sha256() noexcept;
  void update(const void* data, size_t size) noexcept;
  // The digest of everything given; the object is spent afterwards.
  [[nodiscard]] Sha256Digest finish() noexcept;

 private:
  uint32_t state_[8];
  uint8_t block_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes given so far
};

namespace sha256_blocks {

// Compresses `count` 64-byte blocks into `state`: the build that this CPU
// runs, and the portable one that every CPU runs (for the tests).
void compress(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
void compress_portable(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
// Whether compress() uses the CPU's SHA instructions.
[[nodiscard]] bool accelerated() noexcept;

}  // namespace sha256_blocks

}  // namespace lumasift
