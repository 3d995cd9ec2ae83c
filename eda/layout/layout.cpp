#include "eda/layout/layout.h"

#include <utility>

#include "base/json.h"

namespace vt::layout {

namespace {

using nlohmann::json;
namespace vj = vt::json;

Result<Pt> pt_from_json(const json& v) {
  Pt p;
  VT_CHECK(vj::decode_record(v, "Pt", {{"x", true}, {"y", true}},
                             [&](std::size_t field, const json& value) -> Status {
                               VT_TRY(double d, vj::to_f64(value));
                               (field == 0 ? p.x : p.y) = d;
                               return ok_status();
                             }));
  return p;
}

Status points_from_json(const json& v, std::vector<Pt>& out) {
  return vj::decode_array(v, [&](const json& e) -> Status {
    VT_TRY(Pt p, pt_from_json(e));
    out.push_back(p);
    return ok_status();
  });
}

Result<Shape> shape_from_json(const json& v) {
  Shape s;
  s.kind = default_shape_kind();
  VT_CHECK(vj::decode_record(v, "Shape",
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
                             [&](std::size_t field, const json& value) -> Status {
                               switch (field) {
                                 case 0: {
                                   VT_TRY(s.id, vj::to_string(value));
                                   return ok_status();
                                 }
                                 case 1: {
                                   VT_TRY(s.layer, vj::to_string(value));
                                   return ok_status();
                                 }
                                 case 2: {
                                   VT_TRY(s.kind, vj::to_string(value));
                                   return ok_status();
                                 }
                                 case 3: {
                                   VT_TRY(s.x, vj::to_f64(value));
                                   return ok_status();
                                 }
                                 case 4: {
                                   VT_TRY(s.y, vj::to_f64(value));
                                   return ok_status();
                                 }
                                 case 5: {
                                   VT_TRY(s.w, vj::to_f64(value));
                                   return ok_status();
                                 }
                                 case 6: {
                                   VT_TRY(s.h, vj::to_f64(value));
                                   return ok_status();
                                 }
                                 case 7: {
                                   VT_TRY(s.width, vj::to_f64(value));
                                   return ok_status();
                                 }
                                 case 8:
                                   return points_from_json(value, s.points);
                                 default: {
                                   VT_TRY(s.net, vj::to_string(value));
                                   return ok_status();
                                 }
                               }
                             }));
  return s;
}

Result<Port> port_from_json(const json& v) {
  Port p;
  VT_CHECK(vj::decode_record(v, "Port", {{"name", true}, {"x"}, {"y"}, {"layer"}},
                             [&](std::size_t field, const json& value) -> Status {
                               switch (field) {
                                 case 0: {
                                   VT_TRY(p.name, vj::to_string(value));
                                   return ok_status();
                                 }
                                 case 1: {
                                   VT_TRY(p.x, vj::to_f64(value));
                                   return ok_status();
                                 }
                                 case 2: {
                                   VT_TRY(p.y, vj::to_f64(value));
                                   return ok_status();
                                 }
                                 default: {
                                   VT_TRY(p.layer, vj::to_string(value));
                                   return ok_status();
                                 }
                               }
                             }));
  return p;
}

}  // namespace

Result<Layout> layout_from_json(const json& value) {
  Layout lay;
  VT_CHECK(vj::decode_record(value, "Layout", {{"shapes"}, {"ports"}, {"cell"}},
                             [&](std::size_t field, const json& v) -> Status {
                               if (field == 0) {
                                 return vj::decode_array(v, [&](const json& e) -> Status {
                                   VT_TRY(Shape s, shape_from_json(e));
                                   lay.shapes.push_back(std::move(s));
                                   return ok_status();
                                 });
                               }
                               if (field == 1) {
                                 return vj::decode_array(v, [&](const json& e) -> Status {
                                   VT_TRY(Port p, port_from_json(e));
                                   lay.ports.push_back(std::move(p));
                                   return ok_status();
                                 });
                               }
                               VT_TRY(lay.cell, vj::to_string(v));
                               return ok_status();
                             }));
  return lay;
}

}  // namespace vt::layout
