// The fast engine's planes: buffers of samples stored as T (int16_t where
// every value of the transform fits, else int32_t) from the large-buffer
// allocator, and read-only views of them laid out as a whole image or as
// the tiles of a layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/plane.h"
#include "search/tile_layout.h"

namespace lumasift::engine {

// n samples, left uninitialised, in a block from `from` where given.
template <typename T>
struct Buffer {
  explicit Buffer(size_t n, BlockSource from = nullptr)
      : source(std::move(from)), data(static_cast<T*>(big_allocate(n * sizeof(T), source.get()))), size(n) {}
  ~Buffer() { big_deallocate(data, size * sizeof(T), source.get()); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&&) = delete;
  Buffer& operator=(Buffer&&) = delete;
  BlockSource source;
  T* data;
  size_t size;
};

template <typename T>
using BufferPtr = std::shared_ptr<Buffer<T>>;

// Read access to a plane: nullptr data reads as zeros; without a layout the
// plane is a whole image of `stride` columns. `keep` holds the buffer.
template <typename T>
struct View {
  const T* data = nullptr;
  const Layout* layout = nullptr;
  int32_t stride = 0;
  std::shared_ptr<const void> keep;

  // Row i (an image row) of tile k; first_col is the image column of its
  // element 0.
  const T* row(size_t k, int32_t i, int32_t& first_col) const {
    if (layout == nullptr) {
      first_col = 0;
      return data + static_cast<size_t>(i) * static_cast<size_t>(stride);
    }
    const Tile& t = layout->tiles[k];
    first_col = t.left;
    return data + t.offset + static_cast<size_t>(i - t.top) * static_cast<size_t>(t.cols);
  }
  // Samples from one row of tile k to the next.
  [[nodiscard]] size_t row_step(size_t k) const {
    return layout == nullptr ? static_cast<size_t>(stride) : static_cast<size_t>(layout->tiles[k].cols);
  }
};

// A view of a buffer laid out by `layout`, holding the buffer.
template <typename T>
[[nodiscard]] View<T> tiled_view(BufferPtr<T> buf, const Layout& layout) {
  View<T> v;
  v.data = buf->data;
  v.layout = &layout;
  v.keep = std::move(buf);
  return v;
}

// An input plane (of samples S) as the engine reads it: gathered into the
// tiles of `tiles` when given, so that no later pass reaches across the
// whole image; otherwise the plane itself where T is its sample type, else
// a converted copy (its block from `source`). The plane must outlive the
// view.
template <typename T, typename S>
[[nodiscard]] View<T> input_view(const BasicPlane<S>& plane, const Layout* tiles, const BlockSource& source) {
  if (tiles != nullptr) {
    auto buf = std::make_shared<Buffer<T>>(tiles->total, source);
    for (const Tile& t : tiles->tiles) {
      for (int32_t i = t.top; i < t.top + t.rows; ++i) {
        const S* src = plane.row(i) + t.left;
        T* dst = tile_row(buf->data, t, i);
        for (int32_t j = 0; j < t.cols; ++j) dst[j] = static_cast<T>(src[j]);
      }
    }
    View<T> v = tiled_view(std::move(buf), *tiles);
    v.stride = plane.cols();
    return v;
  }
  View<T> v;
  v.stride = plane.cols();
  if constexpr (std::is_same_v<T, S>) {
    v.data = plane.data();
  } else {
    auto buf = std::make_shared<Buffer<T>>(plane.size(), source);
    const S* src = plane.data();
    for (size_t k = 0; k < plane.size(); ++k) buf->data[k] = static_cast<T>(src[k]);
    v.data = buf->data;
    v.keep = std::move(buf);
  }
  return v;
}

}  // namespace lumasift::engine
