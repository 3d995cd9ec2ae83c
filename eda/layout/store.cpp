#include "eda/layout/store.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "base/cpu.h"

namespace vt::layout {

ShapeKind shape_kind(std::string_view kind) {
  if (kind == "rect") return ShapeKind::rect;
  if (kind == "path") return ShapeKind::path;
  return ShapeKind::other;
}

ShapeStore::ShapeStore(const std::vector<Shape>& shapes) {
  std::vector<StoreRun> runs = start({0, shapes.size()});
  for (const Shape& s : shapes) runs[0].add(s);
  join(runs);
}

std::vector<StoreRun> ShapeStore::start(const std::vector<std::size_t>& at) {
  *this = ShapeStore();
  size_ = at.empty() ? 0 : at.back();
  recs_.reset(new Rec[size_]);
  std::vector<StoreRun> runs(at.empty() ? 0 : at.size() - 1);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    runs[r].store_ = this;
    runs[r].begin_ = runs[r].next_ = at[r];
    runs[r].end_ = at[r + 1];
  }
  return runs;
}

std::uint32_t StoreRun::Codes::of(const std::string& text) {
  auto it = code.find(text);
  if (it == code.end()) {
    it = code.emplace(text, static_cast<std::uint32_t>(texts.size())).first;
    texts.push_back(&it->first);
  }
  return it->second;
}

namespace {

// An offset or a code for 32 bits, where a layout would need more (a run of some gigabytes of
// ids or points, a thousand million layer texts) than any the checks are meant for.
std::uint32_t narrow(std::uint64_t value) {
  if (value > UINT32_MAX) throw std::length_error("layout too large for its store");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void StoreRun::add(const Shape& s) {
  if (next_ == end_) throw std::logic_error("a store run given more shapes than its own");
  ShapeStore::Rec& r = store_->recs_[next_++];
  const ShapeKind kind = shape_kind(s.kind);
  std::uint32_t code = static_cast<std::uint32_t>(kind);
  if (kind == ShapeKind::path && !s.points.empty()) {
    r.a[0] = s.width;
    r.a[1] = r.a[2] = r.a[3] = 0;
    points_.insert(points_.end(), s.points.begin(), s.points.end());
  } else {
    r.a[0] = s.x;
    r.a[1] = s.y;
    r.a[2] = s.w;
    r.a[3] = s.h;
    if (kind == ShapeKind::path) {
      points_.push_back({s.width, 0});
      code = ShapeStore::kBarePath;
    } else if (kind == ShapeKind::other) {
      points_.insert(points_.end(), s.points.begin(), s.points.end());
    }  // a rect's points are never looked at
  }
  ids_ += s.id;
  r.id_end = narrow(ids_.size());
  r.points_end = narrow(points_.size());
  r.layer_kind = narrow(std::uint64_t{layers_.of(s.layer)} << 2) | code;
  r.net = nets_.of(s.net);
}

namespace {

// The runs' codes of one kind of text made the store's: texts numbered in the order first met
// over the runs in order (so in shape order), and each run's numbers mapped to them.
std::vector<std::vector<std::uint32_t>> join_codes(
    std::vector<std::string>& texts,
    const std::vector<const std::vector<const std::string*>*>& runs) {
  std::unordered_map<std::string_view, std::uint32_t> global;
  std::vector<std::vector<std::uint32_t>> maps(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    maps[r].reserve(runs[r]->size());
    for (const std::string* text : *runs[r]) {
      auto it = global.find(*text);
      if (it == global.end()) {
        it = global.emplace(*text, static_cast<std::uint32_t>(texts.size())).first;
        texts.push_back(*text);
      }
      maps[r].push_back(it->second);
    }
  }
  return maps;
}

}  // namespace

bool ShapeStore::join(std::vector<StoreRun>& runs) {
  bool full = true;
  for (const StoreRun& run : runs) full = full && run.store_ == this && run.full();
  if (!full) {
    *this = ShapeStore();
    runs.clear();
    return false;
  }
  std::vector<std::uint64_t> id_base(runs.size() + 1, 0), point_base(runs.size() + 1, 0);
  std::vector<const std::vector<const std::string*>*> layer_runs, net_runs;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    id_base[r + 1] = id_base[r] + runs[r].ids_.size();
    point_base[r + 1] = point_base[r] + runs[r].points_.size();
    layer_runs.push_back(&runs[r].layers_.texts);
    net_runs.push_back(&runs[r].nets_.texts);
  }
  const auto layer_maps = join_codes(layers_, layer_runs);
  const auto net_maps = join_codes(nets_, net_runs);
  if (runs.size() == 1) {
    ids_ = std::move(runs[0].ids_);
    points_ = std::move(runs[0].points_);
  } else {
    ids_.reserve(id_base.back());
    points_.reserve(point_base.back());
    for (StoreRun& run : runs) {
      ids_ += run.ids_;
      std::string().swap(run.ids_);
      points_.insert(points_.end(), run.points_.begin(), run.points_.end());
      std::vector<Pt>().swap(run.points_);
    }
  }
  // Each block's first id and point, from the last shape of the block before, while every end is
  // still its run's own.
  const std::size_t blocks = (size_ + kBlock - 1) / kBlock;
  id_base_.assign(blocks, 0);
  point_base_.assign(blocks, 0);
  std::size_t run = 0;
  for (std::size_t b = 1; b < blocks; ++b) {
    const std::size_t k = b * kBlock - 1;
    while (runs[run].end_ <= k) ++run;
    id_base_[b] = id_base[run] + recs_[k].id_end;
    point_base_[b] = point_base[run] + recs_[k].points_end;
  }
  vt::run_parts(runs.size(), [&](std::size_t r) {
    for (std::size_t k = runs[r].begin_; k < runs[r].end_; ++k) {
      Rec& rec = recs_[k];
      rec.id_end = narrow(id_base[r] + rec.id_end - id_base_[k / kBlock]);
      rec.points_end = narrow(point_base[r] + rec.points_end - point_base_[k / kBlock]);
      rec.layer_kind =
          narrow(std::uint64_t{layer_maps[r][rec.layer_kind >> 2]} << 2) | (rec.layer_kind & 3);
      rec.net = net_maps[r][rec.net];
    }
  });
  runs.clear();
  return true;
}

}  // namespace vt::layout
