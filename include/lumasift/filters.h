// The seven denoising filters that a lifting step may read a component
// through, numbered by their row in DENOISE_PARAMS (the numbers that the
// filters log holds).
#pragma once

#include <cstdint>

namespace lumasift {

// What a filter does; the values are the numbers printed for the table
// (2 to 4, rank filters, no row uses).
enum class FilterKind : int32_t {
  copy = 0,       // the component itself
  smoothing = 1,  // weighted mean over the window
  zeros = 5,      // all zeros
};

struct DenoiseParams {
  FilterKind kind;
  int32_t radius;        // window reach from the centre in each direction
  int32_t centerweight;  // smoothing only; neighbours weigh 1
};

inline constexpr int32_t kFilterCount = 7;

inline constexpr DenoiseParams DENOISE_PARAMS[kFilterCount] = {
    {FilterKind::copy, 0, 0},         // 0
    {FilterKind::smoothing, 1, 1},    // 1: 3x3 mean
    {FilterKind::smoothing, 1, 4},    // 2: 3x3, centre weight 4
    {FilterKind::smoothing, 1, 16},   // 3: 3x3, centre weight 16
    {FilterKind::smoothing, 1, 64},   // 4: 3x3, centre weight 64
    {FilterKind::smoothing, 1, 256},  // 5: 3x3, centre weight 256
    {FilterKind::zeros, 0, 0},        // 6
};

}  // namespace lumasift
