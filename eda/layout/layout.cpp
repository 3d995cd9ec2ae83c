#include "eda/layout/layout.h"

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/cpu.h"
#include "base/json.h"
#include "eda/layout/parallel.h"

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
  // The shapes of a large layout read in runs on several threads (json::read_array_at_once);
  // nothing when the list is left to the one reader. The runs' shapes are counted first, from
  // the text's commas, and then read straight into their places in the list, which is never
  // moved; a count the read does not bear out sends the list to the one reader. The count and
  // the read are the text's last: they give back what they pass of a large argument file.
  std::optional<Status> shapes_at_once(std::vector<Shape>& shapes) {
    const std::size_t blocks = vt::usable_cpus();
    if (!shapes.empty()) return std::nullopt;
    auto counts = vj::count_array_at_once(r_, blocks, kAtOnceBytes, /*give_back=*/true);
    if (!counts) return std::nullopt;
    const std::size_t used = counts->size();
    std::vector<std::size_t> at(used + 1, 0);
    for (std::size_t b = 0; b < used; ++b) at[b + 1] = at[b] + (*counts)[b];
    // The (empty) list's pages are touched first on every thread, so that the one thread that
    // then constructs the shapes does not meet some 50,000 page faults by itself.
    shapes.reserve(at[used]);
    auto* room = reinterpret_cast<volatile char*>(shapes.data());
    const std::size_t bytes = shapes.capacity() * sizeof(Shape);
    detail::for_blocks(bytes / 4096, blocks, [&](std::size_t p0, std::size_t p1, std::size_t) {
      for (std::size_t p = p0; p < p1; ++p) room[p * 4096] = 0;
    });
    shapes.resize(at[used]);
    // A counter a cache line, so that the runs do not stall one another.
    struct alignas(64) Counter {
      std::size_t n = 0;
    };
    std::vector<Counter> next(used);
    for (std::size_t b = 0; b < used; ++b) next[b].n = at[b];
    // The same text, cursor and number of runs give the same runs.
    auto read = vj::read_array_at_once(
        r_, blocks, kAtOnceBytes,
        [&](vj::TextReader& element, std::size_t run) -> Status {
          if (run >= used || next[run].n >= at[run + 1]) {
            return Err("");
          }
          FromText src(element);
          return read_shape(src, shapes[next[run].n++]);
        },
        /*give_back=*/true);
    bool filled = read == used;
    for (std::size_t b = 0; filled && b < used; ++b) filled = next[b].n == at[b + 1];
    if (!filled) {
      shapes.clear();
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

// Elements are decoded in place at the end of their list, so nothing is copied.
template <typename Src>
Status read_layout(Src& src, Layout& lay) {
  return src.record("Layout", {{"shapes"}, {"ports"}, {"cell"}},
                    [&](std::size_t field, Src& value) -> Status {
                      if (field == 0) {
                        if constexpr (std::is_same_v<Src, FromText>) {
                          if (auto read = value.shapes_at_once(lay.shapes)) return *read;
                        }
                        return value.list([&](Src& e) {
                          lay.shapes.emplace_back();
                          return read_shape(e, lay.shapes.back());
                        });
                      }
                      if (field == 1) {
                        return value.list([&](Src& e) {
                          lay.ports.emplace_back();
                          return read_port(e, lay.ports.back());
                        });
                      }
                      return value.text(lay.cell);
                    });
}

}  // namespace

Result<Layout> layout_from_json(const json& value) {
  Layout lay;
  FromValue src(value);
  VT_CHECK(read_layout(src, lay));
  return lay;
}

Result<Layout> layout_from_text(std::string_view text) {
  {
    vj::ReadOptions options;
    options.check_skipped_values = true;
    vj::TextReader r(text, options);
    FromText src(r);
    Layout lay;
    if (read_layout(src, lay).ok() && r.finish().ok()) return lay;
  }
  // Every fault, and a key written twice, is judged on the parsed value, which keeps the later
  // of two equal keys and meets the keys in byte order: the answer is then the value decoder's.
  VT_TRY(json value, vj::parse(text));
  return layout_from_json(value);
}

}  // namespace vt::layout
