#pragma once
// The shapes of a layout as the checks read them: 48 bytes a shape (the numbers the checks use,
// its texts as numbers into tables of the distinct ones), its id and points in one pool each. A
// large layout checked this way holds a third of what its Shape records would; the decoders
// fill it as they read (layout_store_from_text), or it is made from the records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eda/layout/layout.h"

namespace vt::layout {

// How the checks treat a shape's `kind` text: "rect", "path", anything else (as "poly").
enum class ShapeKind : std::uint8_t { rect, path, other };

ShapeKind shape_kind(std::string_view kind);

class StoreRun;

class ShapeStore {
 public:
  ShapeStore() = default;
  // The store of these records, in their order.
  explicit ShapeStore(const std::vector<Shape>& shapes);
  ShapeStore(ShapeStore&&) noexcept = default;
  ShapeStore& operator=(ShapeStore&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  std::string_view id(std::size_t k) const {
    const std::uint64_t base = id_base_[k / kBlock];
    const std::uint64_t begin = k % kBlock ? base + recs_[k - 1].id_end : base;
    return {ids_.data() + begin, base + recs_[k].id_end - begin};
  }
  ShapeKind kind(std::size_t k) const {
    const std::uint32_t kind = recs_[k].layer_kind & 3;
    return kind == kBarePath ? ShapeKind::path : static_cast<ShapeKind>(kind);
  }
  // A path's x, y, w and h are kept only where it has no points, the only case they are used
  // in (its box); else they read as 0.
  double x(std::size_t k) const { return is_path_with_points(k) ? 0 : recs_[k].a[0]; }
  double y(std::size_t k) const { return is_path_with_points(k) ? 0 : recs_[k].a[1]; }
  double w(std::size_t k) const { return is_path_with_points(k) ? 0 : recs_[k].a[2]; }
  double h(std::size_t k) const { return is_path_with_points(k) ? 0 : recs_[k].a[3]; }
  // Kept for paths only (others read as 0): the checks use no other shape's width.
  double width(std::size_t k) const {
    const std::uint32_t kind = recs_[k].layer_kind & 3;
    if (kind == kBarePath) return points_[pool_range(k).first].x;
    return kind == static_cast<std::uint32_t>(ShapeKind::path) ? recs_[k].a[0] : 0;
  }
  std::span<const Pt> points(std::size_t k) const {
    if ((recs_[k].layer_kind & 3) == kBarePath) return {};
    const auto [begin, end] = pool_range(k);
    return {points_.data() + begin, end - begin};
  }

  // The layer and net texts, each distinct text once, numbered in the order first met.
  std::uint32_t layer_code(std::size_t k) const { return recs_[k].layer_kind >> 2; }
  std::uint32_t net_code(std::size_t k) const { return recs_[k].net; }
  const std::vector<std::string>& layer_texts() const { return layers_; }
  const std::vector<std::string>& net_texts() const { return nets_; }
  std::string_view layer(std::size_t k) const { return layers_[layer_code(k)]; }
  std::string_view net(std::size_t k) const { return nets_[recs_[k].net]; }

  // A store of `count` shapes to be filled by runs[r] with shapes [at[r], at[r + 1]) in order, on
  // a thread each: the runs of start(), each added to by one thread, then joined by join().
  std::vector<StoreRun> start(const std::vector<std::size_t>& at);
  // The runs' shapes made one store; false (and the store left empty) when a run did not add
  // exactly its shapes.
  bool join(std::vector<StoreRun>& runs);

 private:
  friend class StoreRun;
  // The id and the points of shape k end at offsets counted from the start of its block's, so
  // that 32 bits hold them.
  static constexpr std::size_t kBlock = 1024;
  // The kind code of a path without points, whose width is then kept as the first point.
  static constexpr std::uint32_t kBarePath = 3;
  struct Rec {
    double a[4];                       // x, y, w, h; a path with points: its width, then 0s
    std::uint32_t id_end, points_end;  // from the block's first id and first point
    std::uint32_t layer_kind;          // layer code << 2 | kind code
    std::uint32_t net;
  };
  bool is_path_with_points(std::size_t k) const {
    return (recs_[k].layer_kind & 3) == static_cast<std::uint32_t>(ShapeKind::path);
  }
  std::pair<std::uint64_t, std::uint64_t> pool_range(std::size_t k) const {
    const std::uint64_t base = point_base_[k / kBlock];
    return {k % kBlock ? base + recs_[k - 1].points_end : base, base + recs_[k].points_end};
  }
  // Left unset until filled: each run's thread is the first to touch its records' pages.
  std::unique_ptr<Rec[]> recs_;
  std::size_t size_ = 0;
  std::vector<std::uint64_t> id_base_, point_base_;  // of each block
  std::string ids_;
  std::vector<Pt> points_;
  std::vector<std::string> layers_, nets_;
};

// Shapes added in order to their place in a store (ShapeStore::start), by one thread; their
// texts and points kept apart until the store's join. A cache line of its own, as every add
// writes it: runs side by side would stall one another.
class alignas(64) StoreRun {
 public:
  // The run's next shape; a run that has all its shapes takes no more (std::logic_error).
  void add(const Shape& s);
  bool full() const { return next_ == end_; }

 private:
  friend class ShapeStore;
  struct Codes {
    std::unordered_map<std::string, std::uint32_t> code;
    std::vector<const std::string*> texts;  // in the order met
    std::uint32_t of(const std::string& text);
  };
  ShapeStore* store_ = nullptr;
  std::size_t begin_ = 0, next_ = 0, end_ = 0;
  std::string ids_;
  std::vector<Pt> points_;
  Codes layers_, nets_;
};

// A layout read for its checks: the shapes in a store, the ports as records.
struct StoredLayout {
  ShapeStore shapes;
  std::vector<Port> ports;
  std::string cell;
};

// The same layout, or the same error text, as layout_from_text, the shapes put in a store as they
// are read.
Result<StoredLayout> layout_store_from_text(std::string_view text);
Result<StoredLayout> layout_store_from_json(const nlohmann::json& value);

}  // namespace vt::layout
