#pragma once
// The shapes of a layout as the checks read them: a few fixed numbers a shape, its texts as
// numbers into tables of the distinct ones, its id and points in one pool each. A large layout
// checked this way holds a quarter of what its Shape records would; the decoders fill it as they
// read (layout_store_from_text), or it is made from the records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
    const std::uint64_t begin = k ? recs_[k - 1].id_end : 0;
    return {ids_.data() + begin, recs_[k].id_end - begin};
  }
  ShapeKind kind(std::size_t k) const {
    return static_cast<ShapeKind>(recs_[k].points_kind & 3);
  }
  double x(std::size_t k) const { return recs_[k].x; }
  double y(std::size_t k) const { return recs_[k].y; }
  double w(std::size_t k) const { return recs_[k].w; }
  double h(std::size_t k) const { return recs_[k].h; }
  double width(std::size_t k) const { return recs_[k].width; }
  std::span<const Pt> points(std::size_t k) const {
    const std::uint64_t begin = k ? recs_[k - 1].points_kind >> 2 : 0;
    return {points_.data() + begin, (recs_[k].points_kind >> 2) - begin};
  }

  // The layer and net texts, each distinct text once, numbered in the order first met.
  std::uint32_t layer_code(std::size_t k) const { return recs_[k].layer; }
  std::uint32_t net_code(std::size_t k) const { return recs_[k].net; }
  const std::vector<std::string>& layer_texts() const { return layers_; }
  const std::vector<std::string>& net_texts() const { return nets_; }
  std::string_view layer(std::size_t k) const { return layers_[recs_[k].layer]; }
  std::string_view net(std::size_t k) const { return nets_[recs_[k].net]; }

  // A store of `count` shapes to be filled by runs[r] with shapes [at[r], at[r + 1]) in order, on
  // a thread each: the runs of start(), each added to by one thread, then joined by join().
  std::vector<StoreRun> start(const std::vector<std::size_t>& at);
  // The runs' shapes made one store; false (and the store left empty) when a run did not add
  // exactly its shapes.
  bool join(std::vector<StoreRun>& runs);

 private:
  friend class StoreRun;
  struct Rec {
    double x, y, w, h, width;
    std::uint64_t id_end;       // the id is ids_[end of the one before, id_end)
    std::uint64_t points_kind;  // points_ up to (this >> 2), the kind in the low two bits
    std::uint32_t layer, net;
  };
  // Left unset until filled: each run's thread is the first to touch its records' pages.
  std::unique_ptr<Rec[]> recs_;
  std::size_t size_ = 0;
  std::string ids_;
  std::vector<Pt> points_;
  std::vector<std::string> layers_, nets_;
};

// Shapes added in order to their place in a store (ShapeStore::start), by one thread; their
// texts and points kept apart until the store's join. A cache line of its own, as every add
// writes it: runs side by side would stall one another.
class alignas(64) StoreRun {
 public:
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
