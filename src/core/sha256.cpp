// SHA-256: the padding and the portable rounds, and on x86 the rounds by
// the SHA instructions (chosen once, where the CPU has them).
#include "core/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Set to 0 or 1 on every platform, because the code below tests it with #if rather than #ifdef.
#define LUMASIFT_SHA_X86 1
#else
#define LUMASIFT_SHA_X86 0
#endif

namespace lumasift {

namespace {

// The SHA path reads four constants at a time with _mm_load_si128, which faults on an address that
// is not 16-byte aligned, so the alignment must stay.
alignas(64) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Built byte by byte, so p needs no alignment and the host's byte order does not matter.
uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

#if LUMASIFT_SHA_X86

// Four rounds on the state halves ABEF and CDGH with message words `msg`.
#define LUMASIFT_SHA_ROUNDS4(abef, cdgh, msg, k)                       \
  do {                                                                 \
    __m128i m_ = _mm_add_epi32((msg), _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * (k)))); \
    (cdgh) = _mm_sha256rnds2_epu32((cdgh), (abef), m_);               \
    m_ = _mm_shuffle_epi32(m_, 0x0E);                                  \
    (abef) = _mm_sha256rnds2_epu32((abef), (cdgh), m_);               \
  } while (0)

// The target attribute allows these intrinsics in a build for a plainer CPU, so call this only
// once cpu_has_sha() has returned true.
__attribute__((target("sha,sse4.1"))) void compress_sha_ni(uint32_t state[8], const uint8_t* blocks,
                                                            size_t count) noexcept {
  // Reverses the bytes within each 32-bit lane, turning the big-endian message words into native
  // ones.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions hold it: ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Names list lanes from high to low. The shuffles give CDAB and EFGH; alignr then joins AB with
  // EF, and the blend joins CD with GH.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    // w[k % 4]: message words 4k to 4k + 3.
    __m128i w[4];
    for (int k = 0; k < 4; ++k) {
      w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k)), byte_swap);
      LUMASIFT_SHA_ROUNDS4(abef, cdgh, w[k], k);
    }
    for (int k = 4; k < 16; ++k) {
      // For k = 4 this makes words 16 to 19: msg1 adds sigma0 of words 1 to 4 to words 0 to 3,
      // alignr picks words 9 to 12 (t - 7), and msg2 adds sigma1 of the words two back, 18 and 19
      // using the new 16 and 17.
      __m128i next = _mm_sha256msg1_epu32(w[k % 4], w[(k + 1) % 4]);
      next = _mm_add_epi32(next, _mm_alignr_epi8(w[(k + 3) % 4], w[(k + 2) % 4], 4));
      // Overwrites the oldest four words, which no later step reads, so four vectors suffice for
      // the schedule.
      w[k % 4] = _mm_sha256msg2_epu32(next, w[(k + 3) % 4]);
      LUMASIFT_SHA_ROUNDS4(abef, cdgh, w[k % 4], k);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Undoes the reordering, so that state is again a to h in memory, as compress_portable() keeps
  // it.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#undef LUMASIFT_SHA_ROUNDS4

// Needs SSSE3 (byte shuffle, alignr) and SSE4.1 (blend) as well as SHA; a CPU without one of the
// queried leaves counts as having none.
bool cpu_has_sha() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#endif

}  // namespace

namespace sha256_blocks {

void compress_portable(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      // Sums wrap modulo 2^32, as SHA-256 requires; the unsigned type makes that well defined.
      const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable is copied onward before it is overwritten, and e takes
      // the old d before d becomes c.
      h = g, g = f, f = e, e = d + t1;
      d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

bool accelerated() noexcept {
#if LUMASIFT_SHA_X86
  // Initialised on the first call, thread-safely, so CPUID is not queried for every compress().
  static const bool has = cpu_has_sha();
  return has;
#else
  return false;
#endif
}

void compress(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept {
#if LUMASIFT_SHA_X86
  if (accelerated()) {
    compress_sha_ni(state, blocks, count);
    return;
  }
#endif
  compress_portable(state, blocks, count);
}

}  // namespace sha256_blocks

Sha256::Sha256() noexcept { std::memcpy(state_, kInitial, sizeof state_); }

// On return buffered_ is below 64: a full block is compressed at once, never kept. With 60 bytes
// held and 10 given, 4 complete the block and 6 are buffered.
void Sha256::update(const void* data, size_t size) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  length_ += size;
  if (buffered_ > 0) {
    const size_t take = std::min(size, sizeof block_ - buffered_);
    std::memcpy(block_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < sizeof block_) return;
    sha256_blocks::compress(state_, block_, 1);
    buffered_ = 0;
  }
  // Whole blocks are compressed straight from the caller's memory, without passing through block_.
  const size_t whole = size / 64;
  if (whole > 0) sha256_blocks::compress(state_, p, whole);
  p += whole * 64;
  size -= whole * 64;
  std::memcpy(block_, p, size);
  buffered_ = size;
}

Sha256Digest Sha256::finish() noexcept {
  // Read before the padding goes through update(), which adds to length_ too.
  const uint64_t bits = length_ * 8;
  uint8_t tail[72] = {0x80};
  // Zeros run up to the 8-byte length that ends a block. With 55 bytes held, pad is 1 and one
  // block suffices; with 56, pad is 64, spilling into a second block and filling all 72 bytes of
  // tail.
  const size_t pad = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int k = 0; k < 8; ++k) tail[pad + static_cast<size_t>(k)] = static_cast<uint8_t>(bits >> (56 - 8 * k));
  // This lands exactly on a block boundary, so state_ is final and nothing stays buffered.
  update(tail, pad + 8);
  Sha256Digest digest{};
  for (int k = 0; k < 8; ++k) {
    for (int b = 0; b < 4; ++b) digest[static_cast<size_t>(4 * k + b)] = static_cast<uint8_t>(state_[k] >> (24 - 8 * b));
  }
  return digest;
}

}  // namespace lumasift
