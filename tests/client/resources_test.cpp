// guiclient's resource library: guihost's with the connection commands added. The parser
// is guihost's; the file must keep offering all that guihost's does.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/shell_resources.h"

namespace {

const std::string kHostFile = std::string(GUI_SOURCE_DIR) + "/resources/wpxrc.txt";
const std::string kClientFile = std::string(GUI_SOURCE_DIR) + "/resources/wpxrc-client.txt";

// The commands only guiclient has: the placeholder of the connection menu, disconnect,
// reference, operation and refresh.
constexpr uint16_t kPlaceholder = 40035;
const std::vector<uint16_t> kClientCommands = {40036, 40038, 40039, 40040};

bool IsClientCommand(uint16_t id) {
  if (id == kPlaceholder) return true;
  for (const uint16_t c : kClientCommands) {
    if (c == id) return true;
  }
  return false;
}

// A menu as lines, one an entry, indented by depth: compared as text, a difference shows
// where it is.
void Dump(const std::vector<ResMenuItem>& items, int depth, std::string* out) {
  for (const ResMenuItem& i : items) {
    out->append(static_cast<size_t>(depth) * 2, ' ');
    switch (i.kind) {
      case ResMenuItem::Kind::Item: *out += "item " + std::to_string(i.id) + " " + i.text; break;
      case ResMenuItem::Kind::Popup: *out += "popup " + i.text; break;
      case ResMenuItem::Kind::Separator: *out += "separator"; break;
    }
    *out += "\n";
    Dump(i.items, depth + 1, out);
  }
}

std::string Dump(const std::vector<ResMenuItem>& items) {
  std::string out;
  Dump(items, 0, &out);
  return out;
}

std::string Dump(const ResDialog& d) {
  std::string out = std::to_string(d.id) + " " + d.title + "\n";
  for (const ResControl& c : d.controls) {
    out += std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.id) + " " + c.text +
           " " + std::to_string(c.limit) + " " + std::to_string(c.buddy) + " " +
           std::to_string(c.min) + " " + std::to_string(c.max) + "\n";
  }
  return out;
}

// The menu without guiclient's commands, and without the popups left empty or holding
// nothing but separators by that.
std::vector<ResMenuItem> WithoutClientCommands(const std::vector<ResMenuItem>& items) {
  std::vector<ResMenuItem> out;
  for (const ResMenuItem& i : items) {
    if (i.kind == ResMenuItem::Kind::Item && IsClientCommand(i.id)) continue;
    if (i.kind != ResMenuItem::Kind::Popup) {
      out.push_back(i);
      continue;
    }
    ResMenuItem popup = i;
    popup.items = WithoutClientCommands(i.items);
    bool onlySeparators = true;
    for (const ResMenuItem& k : popup.items) {
      onlySeparators = onlySeparators && k.kind == ResMenuItem::Kind::Separator;
    }
    const bool lostAll = onlySeparators && !i.items.empty();
    if (!lostAll) out.push_back(popup);
  }
  return out;
}

class ClientResources : public ::testing::Test {
 protected:
  void SetUp() override {
    int line = -1;
    ASSERT_EQ(ShellReadResourceFile(kHostFile, &host_, &line), 1) << "line " << line;
    ASSERT_EQ(ShellReadResourceFile(kClientFile, &client_, &line), 1) << "line " << line;
  }

  ResourceLibrary host_;
  ResourceLibrary client_;
};

TEST_F(ClientResources, TheMenuHoldsThePlaceholderAtIndexOneAndTheConnectionCommands) {
  const ResMenu* menu = client_.FindMenu(101);
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->items.size(), 3u);
  // The connection menu takes the placeholder's place: an item of the bar itself.
  EXPECT_EQ(menu->items[1].kind, ResMenuItem::Kind::Item);
  EXPECT_EQ(menu->items[1].id, kPlaceholder);
  EXPECT_FALSE(menu->items[1].text.empty());
  for (const uint16_t id : kClientCommands) {
    const ResMenuItem* item = menu->FindCommand(id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_FALSE(item->text.empty()) << id;
    EXPECT_NE(client_.FindString(id), nullptr) << id;  // its tooltip
  }
  // Ids from 50000 up are the hosts': nothing of the file may take them.
  std::vector<const std::vector<ResMenuItem>*> pending = {&menu->items};
  while (!pending.empty()) {
    const std::vector<ResMenuItem>* items = pending.back();
    pending.pop_back();
    for (const ResMenuItem& i : *items) {
      EXPECT_LT(i.id, 50000) << i.text;
      pending.push_back(&i.items);
    }
  }
}

TEST_F(ClientResources, EverythingGuihostOffersIsOfferedAsItIsAndGuihostGainsNothing) {
  const ResMenu* hostMenu = host_.FindMenu(101);
  const ResMenu* clientMenu = client_.FindMenu(101);
  ASSERT_NE(hostMenu, nullptr);
  ASSERT_NE(clientMenu, nullptr);
  EXPECT_EQ(Dump(WithoutClientCommands(clientMenu->items)), Dump(hostMenu->items));
  EXPECT_EQ(hostMenu->FindCommand(kPlaceholder), nullptr);
  for (const uint16_t id : kClientCommands) {
    EXPECT_EQ(hostMenu->FindCommand(id), nullptr) << id;
    EXPECT_EQ(host_.FindString(id), nullptr) << id;
  }
  EXPECT_EQ(client_.menus.size(), host_.menus.size());

  ASSERT_EQ(client_.dialogs.size(), host_.dialogs.size());
  for (const auto& [id, dialog] : host_.dialogs) {
    const ResDialog* mine = client_.FindDialog(id);
    ASSERT_NE(mine, nullptr) << id;
    EXPECT_EQ(Dump(*mine), Dump(dialog));
  }

  std::map<uint16_t, std::string> strings = client_.strings;
  for (const uint16_t id : kClientCommands) strings.erase(id);
  EXPECT_EQ(strings, host_.strings);
}

}  // namespace
