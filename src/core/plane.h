// One image component as a single contiguous row-major buffer of signed
// 32-bit samples, with row access on top. Every hot loop in the tool walks
// these rows through plain pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumasift {

class Plane {
 public:
  Plane() = default;
  Plane(int32_t rows, int32_t cols, int32_t fill = 0)
      : rows_(rows), cols_(cols), data_(static_cast<size_t>(rows) * static_cast<size_t>(cols), fill) {}

  [[nodiscard]] int32_t rows() const noexcept { return rows_; }
  [[nodiscard]] int32_t cols() const noexcept { return cols_; }
  [[nodiscard]] size_t size() const noexcept { return data_.size(); }
  [[nodiscard]] bool empty() const noexcept { return data_.empty(); }

  [[nodiscard]] int32_t* row(int32_t i) noexcept { return data_.data() + static_cast<size_t>(i) * static_cast<size_t>(cols_); }
  [[nodiscard]] const int32_t* row(int32_t i) const noexcept {
    return data_.data() + static_cast<size_t>(i) * static_cast<size_t>(cols_);
  }
  [[nodiscard]] int32_t& at(int32_t i, int32_t j) noexcept { return row(i)[j]; }
  [[nodiscard]] int32_t at(int32_t i, int32_t j) const noexcept { return row(i)[j]; }
  [[nodiscard]] int32_t* data() noexcept { return data_.data(); }
  [[nodiscard]] const int32_t* data() const noexcept { return data_.data(); }

  // Resizes to rows x cols; every sample becomes `fill`.
  void assign(int32_t rows, int32_t cols, int32_t fill = 0) {
    rows_ = rows;
    cols_ = cols;
    data_.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), fill);
  }

  friend bool operator==(const Plane& a, const Plane& b) noexcept {
    return a.rows_ == b.rows_ && a.cols_ == b.cols_ && a.data_ == b.data_;
  }

 private:
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  std::vector<int32_t> data_;
};

}  // namespace lumasift
