# Run by KLayout (`klayout -b -r layout_klayout_read.py -rd gds=IN -rd out=OUT`): reads a GDSII
# file with KLayout's own reader and writes what it sees as JSON, in database units.
import json

import pya

layout = pya.Layout()
layout.read(gds)
seen = {"dbu": layout.dbu, "cells": [], "shapes": []}
for cell in layout.each_cell():
    seen["cells"].append(cell.name)
    for li in layout.layer_indexes():
        info = layout.get_info(li)
        for s in cell.shapes(li).each():
            entry = {"layer": info.layer, "datatype": info.datatype}
            if s.is_box():
                b = s.box
                entry["kind"] = "box"
                entry["points"] = [[b.left, b.bottom], [b.right, b.bottom], [b.right, b.top],
                                   [b.left, b.top]]
            elif s.is_polygon() or s.is_simple_polygon():
                entry["kind"] = "polygon"
                entry["points"] = [[p.x, p.y] for p in s.polygon.each_point_hull()]
            elif s.is_path():
                entry["kind"] = "path"
                entry["points"] = [[p.x, p.y] for p in s.path.each_point()]
                entry["width"] = s.path.width
            elif s.is_text():
                t = s.text
                entry["kind"] = "text"
                entry["text"] = t.string
                entry["points"] = [[t.x, t.y]]
            else:
                entry["kind"] = "other"
            seen["shapes"].append(entry)
with open(out, "w", encoding="utf-8") as f:
    json.dump(seen, f, ensure_ascii=False)
