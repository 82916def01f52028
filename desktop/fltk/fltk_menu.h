// Internal to desktop/fltk/: the menu tree laid out as FLTK's flat menu array wants it,
// and texts prepared for FLTK's label drawing. Plain data, so it needs no FLTK header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/frame.h"

namespace desktop::detail {

// One entry of FLTK's flat menu: an item, a submenu title (its items follow, up to an
// end row), or an end row closing a submenu or the whole menu.
struct MenuRow {
  std::string label;
  uint16_t id = 0;        // items only
  bool submenu = false;
  bool divider = false;   // a line below this row (FLTK has no separator rows)
  bool inactive = false;
  bool end = false;
  int barIndex = -1;  // a row of the bar itself: its entry's index in the menu tree
};

// The bar as rows, closed by an end row. A separator becomes the divider of the row
// before it at its level; one with no row before it, or in the bar itself, is dropped.
// A literal entry's label goes through MenuLiteral. Of FLTK's other marks, '/' and a
// leading '_' mean something only to Fl_Menu_::add (never used: the rows are handed over
// as an array), and '@' symbols are off in the label type the rows are drawn with.
std::vector<MenuRow> FlattenMenu(const std::vector<MenuEntry>& bar);

// A text FLTK's menu drawing shows as it stands: every '&' doubled (menus read a
// single '&' as the access-key mark, "&&" as one '&', and find no access key in it). For
// combo items, which have no access keys, and literal menu entries.
std::string MenuLiteral(const std::string& text);

}  // namespace desktop::detail
