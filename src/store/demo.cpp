/*
 * Builds a small workspace in memory: one library holding an amplifier cell with schematic and
 * layout, and a filter cell with a schematic only. Small helpers make the JSON for components,
 * wires, shapes and ports, and the cell builders assemble these into whole views. Wires refer to
 * components by id and pin, so an id changed in one place must be changed in the wires too.
 */
#include "src/store/demo.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace vt::store {

namespace {

using Json = nlohmann::json;
using Params = std::initializer_list<std::pair<const char*, const char*>>;

// Every number of the demo is an integer and every value text a string, so the members are set
// one by one rather than through nlohmann's brace lists, which would guess object vs array.
Json component(const char* id, const char* kind, const char* name, const char* value, int x, int y,
               int rot, Params params) {
  Json c = Json::object();
  c["id"] = id;
  c["kind"] = kind;
  c["name"] = name;
  c["value"] = value;
  c["x"] = x;
  c["y"] = y;
  c["rot"] = rot;
  // Starting from an explicit object makes an empty parameter list come out as {} rather than
  // null.
  Json p = Json::object();
  for (const auto& [key, text] : params) p[key] = text;
  c["params"] = std::move(p);
  return c;
}

// Each end is written "component id:pin", as in "r1:2" for the second pin of r1. Wires that share
// a pin form one node.
Json wire(const char* a, const char* b) {
  Json w = Json::object();
  w["a"] = a;
  w["b"] = b;
  return w;
}

Json schematic(const char* name, Json components, Json wires,
               std::initializer_list<const char*> analyses) {
  Json s = Json::object();
  s["name"] = name;
  s["components"] = std::move(components);
  s["wires"] = std::move(wires);
  Json a = Json::array();
  for (const char* card : analyses) a.push_back(card);
  s["analyses"] = std::move(a);
  return s;
}

Json rect(const char* id, const char* layer, int x, int y, int w, int h, const char* net) {
  Json s = Json::object();
  s["id"] = id;
  s["layer"] = layer;
  s["kind"] = "rect";
  s["x"] = x;
  s["y"] = y;
  s["w"] = w;
  s["h"] = h;
  s["net"] = net;
  // A rectangle is fully given by x, y, w and h, but still carries an empty points array, so
  // readers find that member on paths and rectangles alike.
  s["points"] = Json::array();
  return s;
}

Json point(int x, int y) {
  Json p = Json::object();
  p["x"] = x;
  p["y"] = y;
  return p;
}

Json port(const char* name, int x, int y, const char* layer) {
  Json p = Json::object();
  p["name"] = name;
  p["x"] = x;
  p["y"] = y;
  p["layer"] = layer;
  return p;
}

Json rc_filter_schematic() {
  Json comps = Json::array();
  comps.push_back(component("v1", "V", "VIN", "0", 120, 300, 0,
                            {{"wave", "pulse(0 1 0 1n 1n 5u 10u)"}, {"ac", "1"}}));
  comps.push_back(component("r1", "R", "R1", "1k", 320, 240, 90, {}));
  comps.push_back(component("c1", "C", "C1", "159.155n", 500, 380, 0, {}));
  comps.push_back(component("g1", "GND", "GND", "0", 300, 500, 0, {}));
  comps.push_back(component("p1", "PORT", "out", "out", 700, 240, 0, {}));
  Json wires = Json::array();
  wires.push_back(wire("v1:p", "r1:1"));
  wires.push_back(wire("r1:2", "c1:1"));
  wires.push_back(wire("r1:2", "p1:p"));
  wires.push_back(wire("c1:2", "g1:p"));
  wires.push_back(wire("v1:n", "g1:p"));
  return schematic("rc_filter", std::move(comps), std::move(wires),
                   {".op", ".ac dec 20 10 100k", ".tran 50n 5u"});
}

}  // namespace

// A common-source stage: VIN drives the gate, RD loads the drain from the 1.8 V supply, and the
// output is taken at the drain. Source and bulk both go to ground.
Json demo_cs_amp_schematic() {
  Json comps = Json::array();
  comps.push_back(component("v1", "V", "VDD", "1.8", 120, 100, 0, {}));
  // The value 0.9 is the DC bias of the gate, and the AC magnitude of 1 lets the output amplitude
  // be read directly as the gain.
  comps.push_back(component("v2", "V", "VIN", "0.9", 120, 420, 0, {{"ac", "1"}}));
  comps.push_back(component("r1", "R", "RD", "4k", 380, 150, 0, {}));
  comps.push_back(
      component("m1", "NMOS", "M1", "", 400, 330, 0, {{"w", "10u"}, {"l", "1u"}, {"m", "1"}}));
  comps.push_back(component("g1", "GND", "GND", "0", 300, 560, 0, {}));
  comps.push_back(component("p1", "PORT", "out", "out", 640, 150, 0, {}));
  // The layout names the supply and the gate net; the schematic labels them alike so LVS matches.
  comps.push_back(component("p2", "PORT", "vdd", "vdd", 260, 60, 0, {}));
  comps.push_back(component("p3", "PORT", "in", "in", 260, 330, 0, {}));
  Json wires = Json::array();
  wires.push_back(wire("v1:p", "r1:1"));
  wires.push_back(wire("v1:p", "p2:p"));
  wires.push_back(wire("v2:p", "p3:p"));
  // r1:2 appears in this wire and the next, which joins the resistor, the drain and the output
  // port into one node.
  wires.push_back(wire("r1:2", "m1:d"));
  wires.push_back(wire("r1:2", "p1:p"));
  wires.push_back(wire("v2:p", "m1:g"));
  wires.push_back(wire("v1:n", "g1:p"));
  wires.push_back(wire("v2:n", "g1:p"));
  wires.push_back(wire("m1:s", "g1:p"));
  wires.push_back(wire("m1:b", "g1:p"));
  return schematic("cs_amp", std::move(comps), std::move(wires), {".op", ".ac dec 20 10 1g"});
}

Json demo_cs_amp_layout() {
  Json shapes = Json::array();
  // This and the next rectangle start at the same corner (40, 40) and overlap there, forming an L
  // of one net: 120 wide along x and 120 long along y.
  shapes.push_back(rect("s1", "M1", 40, 40, 120, 20, "vdd"));
  shapes.push_back(rect("s2", "M1", 40, 40, 16, 120, "vdd"));
  shapes.push_back(rect("s3", "POLY", 90, 80, 8, 120, "in"));
  shapes.push_back(rect("s4", "DIFF", 60, 60, 70, 160, "drain"));
  Json path = Json::object();
  path["id"] = "s5";
  path["layer"] = "M1";
  path["kind"] = "path";
  // The box members stay zero because a path takes its geometry from its points and width: here a
  // 6-wide line running 70 along x, then 100 along y.
  path["x"] = 0;
  path["y"] = 0;
  path["w"] = 0;
  path["h"] = 0;
  path["width"] = 6;
  Json points = Json::array();
  points.push_back(point(110, 60));
  points.push_back(point(180, 60));
  points.push_back(point(180, 160));
  path["points"] = std::move(points);
  path["net"] = "out";
  shapes.push_back(std::move(path));
  shapes.push_back(rect("s6", "M2", 200, 100, 80, 30, "out"));
  shapes.push_back(rect("s7", "VIA", 180, 110, 10, 10, "out"));
  shapes.push_back(rect("s8", "M3", 300, 240, 60, 60, "vdd"));
  Json ports = Json::array();
  // Ports sit on shapes of their own net and layer: "in" at the corner of s3, "out" halfway up the
  // right edge of s6 (x 200 + 80, y 100 + 15), and "vdd" where s1 and s2 overlap.
  ports.push_back(port("in", 90, 80, "POLY"));
  ports.push_back(port("out", 280, 115, "M2"));
  ports.push_back(port("vdd", 46, 46, "M1"));
  Json layout = Json::object();
  layout["cell"] = "cs_amp";
  layout["shapes"] = std::move(shapes);
  layout["ports"] = std::move(ports);
  return layout;
}

Workspace build_demo_workspace() {
  Library lib;
  lib.name = "VELTRANE_DEMO";
  Cell cs_amp;
  cs_amp.name = "cs_amp";
  cs_amp.views["schematic"] = demo_cs_amp_schematic();
  cs_amp.views["layout"] = demo_cs_amp_layout();
  Cell rc_filter;
  rc_filter.name = "rc_filter";
  // No layout key is set for this cell, so the view is absent rather than present and empty.
  rc_filter.views["schematic"] = rc_filter_schematic();
  lib.cells.push_back(std::move(cs_amp));
  lib.cells.push_back(std::move(rc_filter));
  Workspace ws;
  ws.libraries.push_back(std::move(lib));
  return ws;
}

}  // namespace vt::store
