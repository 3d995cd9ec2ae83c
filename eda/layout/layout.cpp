#include "eda/layout/layout.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/cpu.h"
#include "base/json.h"
#include "eda/layout/parallel.h"
#include "eda/layout/store.h"

namespace vt::layout {

namespace {

using nlohmann::json;
namespace vj = vt::json;

// The two sources a layout is decoded from, with one set of operations, so that the record
// rules below are written once: a parsed value, and JSON text read in one pass.
class FromValue {
 public:
  explicit FromValue(const json& v) : v_(v) {}
  Status text(std::string& out) {
    VT_TRY(out, vj::to_string(v_));
    return ok_status();
  }
  Status real(double& out) {
    VT_TRY(out, vj::to_f64(v_));
    return ok_status();
  }
  template <typename Element>
  Status list(Element element) {
    return vj::decode_array(v_, [&](const json& e) -> Status {
      FromValue src(e);
      return element(src);
    });
  }
  template <typename Field>
  Status record(std::string_view name, std::initializer_list<vj::Field> fields, Field field) {
    return vj::decode_record(v_, name, fields, [&](std::size_t index, const json& value) {
      FromValue src(value);
      return field(index, src);
    });
  }

 private:
  const json& v_;
};

// From this many bytes of text on, the shapes are read on several threads.
constexpr std::size_t kAtOnceBytes = std::size_t{1} << 20;

template <typename Src>
Status read_shape(Src& src, Shape& s);

class FromText {
 public:
  explicit FromText(vj::TextReader& r) : r_(r) {}
  Status text(std::string& out) {
    VT_TRY(out, r_.read_string());
    return ok_status();
  }
  Status real(double& out) {
    VT_TRY(out, r_.read_f64());
    return ok_status();
  }
  template <typename Element>
  Status list(Element element) {
    return vj::read_array(r_, [&]() { return element(*this); });
  }
  // The shapes of a large layout read in runs on several threads (json::read_array_at_once)
  // into `target`; nothing when the list is left to the one reader. The runs' shapes are counted
  // first, from the text's commas, and the target is made ready for them (place(at): run r reads
  // shapes [at[r], at[r + 1])); each is then read by target.read(src, run), which fails when
  // its run has all its shapes, and target.filled() says the count was borne out (else
  // target.discard() and the one reader). The count and the read are the text's last: they give
  // back what they pass of a large argument file, even on one processor.
  template <typename Target>
  std::optional<Status> read_at_once(Target& target) {
    const std::size_t blocks = vj::runs_for_usable_cpus();
    auto counts = vj::count_array_at_once(r_, blocks, kAtOnceBytes, /*give_back=*/true);
    if (!counts) return std::nullopt;
    const std::size_t used = counts->size();
    std::vector<std::size_t> at(used + 1, 0);
    for (std::size_t b = 0; b < used; ++b) at[b + 1] = at[b] + (*counts)[b];
    target.place(at);
    // The same text, cursor and number of runs give the same runs.
    auto read = vj::read_array_at_once(
        r_, blocks, kAtOnceBytes,
        [&](vj::TextReader& element, std::size_t run) -> Status {
          if (run >= used) return Err("");
          FromText src(element);
          return target.read(src, run);
        },
        /*give_back=*/true);
    if (read != used || !target.filled()) {
      target.discard();
      vj::refill_given_text();
      return std::nullopt;
    }
    return ok_status();
  }
  template <typename Field>
  Status record(std::string_view name, std::initializer_list<vj::Field> fields, Field field) {
    return vj::read_record(r_, name, fields,
                           [&](std::size_t index) { return field(index, *this); });
  }

 private:
  vj::TextReader& r_;
};

template <typename Src>
Status read_pt(Src& src, Pt& p) {
  return src.record("Pt", {{"x", true}, {"y", true}}, [&](std::size_t field, Src& value) {
    return value.real(field == 0 ? p.x : p.y);
  });
}

template <typename Src>
Status read_shape(Src& src, Shape& s) {
  s.kind = default_shape_kind();
  return src.record("Shape",
                    {{"id"},
                     {"layer", true},
                     {"kind"},
                     {"x"},
                     {"y"},
                     {"w"},
                     {"h"},
                     {"width"},
                     {"points"},
                     {"net"}},
                    [&](std::size_t field, Src& value) -> Status {
                      switch (field) {
                        case 0:
                          return value.text(s.id);
                        case 1:
                          return value.text(s.layer);
                        case 2:
                          return value.text(s.kind);
                        case 3:
                          return value.real(s.x);
                        case 4:
                          return value.real(s.y);
                        case 5:
                          return value.real(s.w);
                        case 6:
                          return value.real(s.h);
                        case 7:
                          return value.real(s.width);
                        case 8:
                          return value.list([&](Src& e) {
                            s.points.emplace_back();
                            return read_pt(e, s.points.back());
                          });
                        default:
                          return value.text(s.net);
                      }
                    });
}

// The shapes read at once straight into their places in a list, which is never moved.
class ShapeList {
 public:
  explicit ShapeList(std::vector<Shape>& shapes) : shapes_(shapes) {}
  bool empty() const { return shapes_.empty(); }
  void place(const std::vector<std::size_t>& at) {
    const std::size_t runs = at.size() - 1;
    // The (empty) list's pages are touched first on every thread, so that the one thread that
    // then constructs the shapes does not meet some 50,000 page faults by itself.
    shapes_.reserve(at[runs]);
    auto* room = reinterpret_cast<volatile char*>(shapes_.data());
    const std::size_t bytes = shapes_.capacity() * sizeof(Shape);
    detail::for_blocks(bytes / 4096, vt::usable_cpus(),
                       [&](std::size_t p0, std::size_t p1, std::size_t) {
                         for (std::size_t p = p0; p < p1; ++p) room[p * 4096] = 0;
                       });
    shapes_.resize(at[runs]);
    next_.resize(runs);
    end_.assign(at.begin() + 1, at.end());
    for (std::size_t r = 0; r < runs; ++r) next_[r].n = at[r];
  }
  Status read(FromText& src, std::size_t run) {
    if (next_[run].n >= end_[run]) return Err("");
    Shape& s = shapes_[next_[run].n];
    Status read = read_shape(src, s);
    if (!read.ok()) {
      s = Shape();  // the element may be read again
      return read;
    }
    ++next_[run].n;
    return read;
  }
  bool filled() const {
    for (std::size_t r = 0; r < end_.size(); ++r) {
      if (next_[r].n != end_[r]) return false;
    }
    return true;
  }
  void discard() { shapes_.clear(); }

 private:
  // A counter a cache line, so that the runs do not stall one another.
  struct alignas(64) Counter {
    std::size_t n = 0;
  };
  std::vector<Shape>& shapes_;
  std::vector<Counter> next_;
  std::vector<std::size_t> end_;
};

// The shapes read at once into a store, each through a record of its run's own.
class StoreFill {
 public:
  explicit StoreFill(ShapeStore& store) : store_(store) {}
  void place(const std::vector<std::size_t>& at) {
    runs_ = store_.start(at);
    scratch_.resize(runs_.size());
  }
  Status read(FromText& src, std::size_t run) {
    if (runs_[run].full()) return Err("");
    Shape& s = scratch_[run].shape;
    s.id.clear();
    s.layer.clear();
    s.x = s.y = s.w = s.h = s.width = 0;
    s.points.clear();
    s.net.clear();
    VT_CHECK(read_shape(src, s));
    runs_[run].add(s);
    return ok_status();
  }
  bool filled() { return store_.join(runs_); }
  void discard() { store_ = ShapeStore(); }

 private:
  struct alignas(64) Scratch {
    Shape shape;
  };
  ShapeStore& store_;
  std::vector<StoreRun> runs_;
  std::vector<Scratch> scratch_;
};

// The shapes by the one reader, each at the end of the list.
template <typename Src>
Status read_each_shape(Src& src, std::vector<Shape>& shapes) {
  return src.list([&](Src& e) {
    shapes.emplace_back();
    return read_shape(e, shapes.back());
  });
}

template <typename Src>
Status read_shapes(Src& src, std::vector<Shape>& shapes) {
  if constexpr (std::is_same_v<Src, FromText>) {
    ShapeList list(shapes);
    if (list.empty()) {
      if (auto read = src.read_at_once(list)) return *read;
    }
  }
  return read_each_shape(src, shapes);
}

template <typename Src>
Status read_port(Src& src, Port& p) {
  return src.record("Port", {{"name", true}, {"x"}, {"y"}, {"layer"}},
                    [&](std::size_t field, Src& value) -> Status {
                      switch (field) {
                        case 0:
                          return value.text(p.name);
                        case 1:
                          return value.real(p.x);
                        case 2:
                          return value.real(p.y);
                        default:
                          return value.text(p.layer);
                      }
                    });
}

// Elements are decoded in place at the end of their list, so nothing is copied; the shapes by
// read_shapes(value).
template <typename Src, typename ReadShapes>
Status read_layout(Src& src, Layout& lay, ReadShapes read_shapes) {
  return src.record("Layout", {{"shapes"}, {"ports"}, {"cell"}},
                    [&](std::size_t field, Src& value) -> Status {
                      if (field == 0) return read_shapes(value);
                      if (field == 1) {
                        return value.list([&](Src& e) {
                          lay.ports.emplace_back();
                          return read_port(e, lay.ports.back());
                        });
                      }
                      return value.text(lay.cell);
                    });
}

// The text read in one pass by `read(reader)`, true when it read a layout; else, and for a key
// written twice, the text is judged on the parsed value, which keeps the later of two equal keys
// and meets the keys in byte order: the answer is then `from_value`'s. The parse meets the text
// as it was given, the pages the one pass gave back filled again.
template <typename Read, typename FromValue>
auto from_text(std::string_view text, Read read, FromValue from_value)
    -> decltype(from_value(json())) {
  {
    vj::ReadOptions options;
    options.check_skipped_values = true;
    vj::TextReader r(text, options);
    if (auto read_one = read(r)) return std::move(*read_one);
  }
  vj::refill_given_text();
  VT_TRY(json value, vj::parse(text));
  return from_value(value);
}

}  // namespace

Result<Layout> layout_from_json(const json& value) {
  Layout lay;
  FromValue src(value);
  VT_CHECK(read_layout(src, lay, [&](FromValue& v) { return read_shapes(v, lay.shapes); }));
  return lay;
}

Result<Layout> layout_from_text(std::string_view text) {
  return from_text(
      text,
      [](vj::TextReader& r) -> std::optional<Layout> {
        FromText src(r);
        Layout lay;
        if (read_layout(src, lay, [&](FromText& v) { return read_shapes(v, lay.shapes); }).ok() &&
            r.finish().ok()) {
          return lay;
        }
        return std::nullopt;
      },
      [](const json& value) { return layout_from_json(value); });
}

Result<StoredLayout> layout_store_from_json(const json& value) {
  VT_TRY(Layout lay, layout_from_json(value));
  return StoredLayout{ShapeStore(lay.shapes), std::move(lay.ports), std::move(lay.cell)};
}

Result<StoredLayout> layout_store_from_text(std::string_view text) {
  return from_text(
      text,
      [](vj::TextReader& r) -> std::optional<StoredLayout> {
        FromText src(r);
        Layout lay;  // its ports and cell
        StoredLayout out;
        auto shapes = [&](FromText& v) -> Status {
          StoreFill fill(out.shapes);
          if (auto read = v.read_at_once(fill)) return *read;
          // Not tried, or refused: the one reader (which finds the fault's message).
          std::vector<Shape> records;
          VT_CHECK(read_each_shape(v, records));
          out.shapes = ShapeStore(records);
          return ok_status();
        };
        if (!read_layout(src, lay, shapes).ok() || !r.finish().ok()) return std::nullopt;
        out.ports = std::move(lay.ports);
        out.cell = std::move(lay.cell);
        return out;
      },
      [](const json& value) { return layout_store_from_json(value); });
}

}  // namespace vt::layout
