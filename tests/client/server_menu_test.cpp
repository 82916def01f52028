// guiclient's connection menu: ids in list order from 50000 (direct hosts, then each
// gateway and its hosts), names shown literally and chosen by id, and its place in the
// frame's menu: the placeholder replaced at index 1 the first time, the popup at index 1
// replaced after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client_server_menu.h"
#include "desktop/desktop.h"
#include "desktop/frame.h"

namespace {

using desktop::MenuEntry;

MenuEntry Item(uint16_t id, const char* text) {
  MenuEntry e;
  e.id = id;
  e.text = text;
  return e;
}

MenuEntry Popup(const char* text, std::vector<MenuEntry> items) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Popup;
  e.text = text;
  e.items = std::move(items);
  return e;
}

// An entry as "id text" lines, nested popups indented.
void Describe(const MenuEntry& e, const std::string& indent, std::vector<std::string>* out) {
  out->push_back(indent + std::to_string(e.id) + " " + e.text + (e.literal ? " (literal)" : ""));
  for (const MenuEntry& child : e.items) Describe(child, indent + "  ", out);
}

TEST(ClientServerMenu, HostsThenEachGatewayWithItsHostsInIdOrder) {
  ClientServerListing listing;
  listing.hosts = {"guihost", "a/b&c"};
  listing.gateways = {{"gw1", {"far"}}, {"gw2", {"farther"}}};
  ClientServerMenu menu;
  const MenuEntry popup = menu.Build(listing);
  std::vector<std::string> lines;
  Describe(popup, "", &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       std::string("0 ") + CLIENT_SERVER_MENU_TITLE,
                       "  50000 guihost (literal)",
                       "  50001 a/b&c (literal)",
                       "  50002 gw1 (literal)",
                       "    50003 far (literal)",
                       "  50004 gw2 (literal)",
                       "    50005 farther (literal)",
                   }));
  EXPECT_EQ(menu.NextFreeId(), 50006);
  ASSERT_NE(menu.NameOf(50001), nullptr);
  EXPECT_EQ(*menu.NameOf(50001), "a/b&c");
  EXPECT_EQ(*menu.NameOf(50005), "farther");
  EXPECT_EQ(menu.NameOf(50002), nullptr);  // a gateway is not a host to choose
  EXPECT_EQ(menu.NameOf(50006), nullptr);
  // Built again: the table is the new listing's.
  menu.Build(ClientServerListing{});
  EXPECT_EQ(menu.NameOf(50000), nullptr);
  EXPECT_EQ(menu.NextFreeId(), 50000);
}

class ClientServerMenuInFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    ASSERT_TRUE(desktop::FrameCreate(desktop::FrameOptions{}));
    // The resource file's bar: a popup, the placeholder, another popup.
    desktop::FrameSetMenu({Popup("&File", {Item(40001, "E&xit")}), Item(40035, "&Connect"),
                           Popup("&Remote", {Item(40036, "&Disconnect")})});
  }
  void TearDown() override { desktop::Shutdown(); }

  static std::vector<std::string> Bar() {
    std::vector<std::string> out;
    for (const MenuEntry& e : desktop::FrameMenu()) out.push_back(e.text);
    return out;
  }
};

TEST_F(ClientServerMenuInFrame, ThePlaceholderGivesWayOnceThenThePopupIsReplaced) {
  ClientServerMenu menu;
  ClientServerListing listing;
  listing.hosts = {"guihost"};
  ASSERT_TRUE(menu.Install(menu.Build(listing)));
  EXPECT_EQ(Bar(), (std::vector<std::string>{"&File", CLIENT_SERVER_MENU_TITLE, "&Remote"}));
  EXPECT_EQ(desktop::FrameItemText(50000), "guihost");
  EXPECT_EQ(desktop::FrameItemText(40035), "");
  listing.hosts = {"other", "guihost"};
  ASSERT_TRUE(menu.Install(menu.Build(listing)));
  EXPECT_EQ(Bar(), (std::vector<std::string>{"&File", CLIENT_SERVER_MENU_TITLE, "&Remote"}));
  EXPECT_EQ(desktop::FrameItemText(50000), "other");
  EXPECT_EQ(desktop::FrameItemText(50001), "guihost");
  EXPECT_EQ(desktop::FrameItemText(40036), "&Disconnect");
}

}  // namespace
