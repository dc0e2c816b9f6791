// The arguments of the commands that arrange windows: layouts, link groups, zoom and the
// chart's view.
#pragma once

#include <string>

#include "command_args.hpp"

namespace orvalis_gui {

struct LayoutNameArgs {
  std::string name;
  static LayoutNameArgs read(ArgReader& args) { return {args.string("name")}; }
};

struct LinkGroupArgs {
  std::string group;
  static LinkGroupArgs read(ArgReader& args) { return {args.string("group")}; }
};

struct ZoomArgs {
  double zoom = 1.0;
  static ZoomArgs read(ArgReader& args) { return {args.number("zoom")}; }
};

struct ViewArgs {
  bool chart = false;
  double chart_split = 0.0;
  static ViewArgs read(ArgReader& args) {
    ViewArgs out;
    out.chart = args.boolean("chart");
    out.chart_split = args.number("chart_split");
    return out;
  }
};

}  // namespace orvalis_gui
