// One image component as a single contiguous row-major buffer of signed
// samples, with row access on top: Plane holds 32-bit samples, the
// interface's type; a run keeps its planes in 16 bits where every value
// fits (BasicPlane<int16_t>). Every hot loop in the tool walks these rows
// through plain pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumasift {

// Memory for planes and other large buffers. Blocks of 2 MiB and more are
// mapped on their own, aligned to 2 MiB so that the kernel may back them
// with transparent huge pages (a fault per 2 MiB rather than per 4 KiB page
// where memory is first touched), and given back to the system when freed,
// except where they come from a run context's block cache (`source`): a
// block of a cache goes back to it when freed during one of the context's
// calls, and the cache gives back what it holds as the call ends; smaller
// blocks use the heap.
class BlockCache;
using BlockSource = std::shared_ptr<BlockCache>;
[[nodiscard]] void* big_allocate(size_t bytes, BlockCache* source = nullptr);
void big_deallocate(void* p, size_t bytes, BlockCache* source = nullptr) noexcept;

// An allocator for large buffers (big_allocate) whose value-less
// construction leaves the element uninitialised, so that a buffer about to
// be overwritten in full is not first filled with zeros. Its blocks come
// from `source` where one is given; a buffer's source moves with it, while
// a copy maps its own blocks.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  using is_always_equal = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  explicit DefaultInitAllocator(BlockSource from) noexcept : source(std::move(from)) {}
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>& other) noexcept : source(other.source) {}
  [[nodiscard]] DefaultInitAllocator select_on_container_copy_construction() const noexcept { return {}; }
  [[nodiscard]] T* allocate(size_t n) { return static_cast<T*>(big_allocate(n * sizeof(T), source.get())); }
  void deallocate(T* p, size_t n) noexcept { big_deallocate(p, n * sizeof(T), source.get()); }
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const DefaultInitAllocator& a, const DefaultInitAllocator& b) noexcept {
    return a.source == b.source;
  }

  BlockSource source;
};

template <typename T>
using UninitVector = std::vector<T, DefaultInitAllocator<T>>;

template <typename T>
class BasicPlane {
 public:
  using Sample = T;

  BasicPlane() = default;
  BasicPlane(int32_t rows, int32_t cols, T fill = 0)
      : rows_(rows), cols_(cols), data_(static_cast<size_t>(rows) * static_cast<size_t>(cols), fill) {}

  [[nodiscard]] int32_t rows() const noexcept { return rows_; }
  [[nodiscard]] int32_t cols() const noexcept { return cols_; }
  [[nodiscard]] size_t size() const noexcept { return data_.size(); }
  [[nodiscard]] bool empty() const noexcept { return data_.empty(); }

  [[nodiscard]] T* row(int32_t i) noexcept { return data_.data() + static_cast<size_t>(i) * static_cast<size_t>(cols_); }
  [[nodiscard]] const T* row(int32_t i) const noexcept {
    return data_.data() + static_cast<size_t>(i) * static_cast<size_t>(cols_);
  }
  [[nodiscard]] T& at(int32_t i, int32_t j) noexcept { return row(i)[j]; }
  [[nodiscard]] T at(int32_t i, int32_t j) const noexcept { return row(i)[j]; }
  [[nodiscard]] T* data() noexcept { return data_.data(); }
  [[nodiscard]] const T* data() const noexcept { return data_.data(); }

  // A plane whose samples are left unset, for callers that write them all.
  [[nodiscard]] static BasicPlane uninitialized(int32_t rows, int32_t cols) {
    BasicPlane p;
    p.rows_ = rows;
    p.cols_ = cols;
    p.data_.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return p;
  }
  // The same, its block from `source` (a run context's block cache).
  [[nodiscard]] static BasicPlane uninitialized(int32_t rows, int32_t cols, BlockSource source) {
    BasicPlane p;
    p.rows_ = rows;
    p.cols_ = cols;
    p.data_ = UninitVector<T>(DefaultInitAllocator<T>(std::move(source)));
    p.data_.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return p;
  }

  // Resizes to rows x cols; every sample becomes `fill`.
  void assign(int32_t rows, int32_t cols, T fill = 0) {
    rows_ = rows;
    cols_ = cols;
    data_.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), fill);
  }

  friend bool operator==(const BasicPlane& a, const BasicPlane& b) noexcept {
    return a.rows_ == b.rows_ && a.cols_ == b.cols_ && a.data_ == b.data_;
  }

 private:
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  UninitVector<T> data_;
};

using Plane = BasicPlane<int32_t>;

}  // namespace lumasift
