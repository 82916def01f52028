/*
 * Turns the menu tree into the flat row list FLTK menus take. FlattenMenu has Flatten walk the
 * bar, and Flatten recurses into each popup between its title row and an end row. It folds
 * separators into the previous row's divider and escapes literal labels through MenuLiteral, and a
 * final end row closes the whole menu.
 */
#include "desktop/fltk/fltk_menu.h"

#include <cstdint>
#include <utility>

namespace desktop::detail {

namespace {

void Flatten(const std::vector<MenuEntry>& entries, bool inBar, std::vector<MenuRow>* rows) {
  // The last row at this level (a submenu's title, not its end row).
  size_t last = SIZE_MAX;
  for (const MenuEntry& e : entries) {
    if (e.kind == MenuEntry::Kind::Separator) {
      if (!inBar && last != SIZE_MAX) (*rows)[last].divider = true;
      continue;
    }
    MenuRow row;
    row.label = e.literal ? MenuLiteral(e.text) : e.text;
    // The pointer difference is the entry's position in the bar, separators included, so the index
    // matches the tree even when separators are dropped.
    if (inBar) row.barIndex = static_cast<int>(&e - entries.data());
    row.inactive = !e.enabled;
    last = rows->size();
    if (e.kind == MenuEntry::Kind::Popup) {
      row.submenu = true;
      rows->push_back(std::move(row));
      Flatten(e.items, false, rows);
      MenuRow end;
      end.end = true;
      rows->push_back(std::move(end));
    } else {
      row.id = e.id;
      rows->push_back(std::move(row));
    }
  }
}

}  // namespace

std::vector<MenuRow> FlattenMenu(const std::vector<MenuEntry>& bar) {
  std::vector<MenuRow> rows;
  Flatten(bar, true, &rows);
  MenuRow end;
  end.end = true;
  rows.push_back(std::move(end));
  return rows;
}

std::string MenuLiteral(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace desktop::detail
