#include "client/client_server_menu.h"

#include "source/zcomminterface/client/servermgr/zcomm_srvmgr.h"
#include "source/zcomminterface/server/zcomm_result.h"
#include "source/zcomminterface/server/zcomm_result_map.h"
#include "source/zcommunicator/zcomm_remote_glue.h"

const char CLIENT_SERVER_MENU_TITLE[] = "\xE6\x8E\xA5\xE7\xB6\x9A(&C)";

namespace {

// The names of a list, valid ones only; the list is freed.
std::vector<std::string> Names(ZCommObjectInfoList* list) {
  std::vector<std::string> out;
  for (uint16_t i = 0; i < list->count; ++i) {
    const char* name = list->entries[i]->name;
    if (ZCommPeerNameValid(name)) out.emplace_back(name);
  }
  ZCommSrvMgrFreeZCommObjectInfoList(list);
  return out;
}

desktop::MenuEntry LiteralItem(uint16_t id, const std::string& text) {
  desktop::MenuEntry e;
  e.kind = desktop::MenuEntry::Kind::Item;
  e.id = id;
  e.text = text;
  e.literal = true;
  return e;
}

}  // namespace

ClientServerListing ClientListServers() {
  ClientServerListing listing;
  ZCommObjectInfoList list;
  if (ZCommPublicResult(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, nullptr,
                                                             &list)) == ZCOMM_OK) {
    listing.hosts = Names(&list);
  }
  ZCommObjectInfoList gateways;
  if (ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_GATEWAY, nullptr, &gateways) !=
      ZCOMM_OK) {
    return listing;
  }
  for (const std::string& gateway : Names(&gateways)) {
    std::vector<std::string> behind;
    ZCommObjectInfoList hosts;
    if (ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, gateway.c_str(), &hosts) ==
        ZCOMM_OK) {
      behind = Names(&hosts);
    }
    listing.gateways.emplace_back(gateway, std::move(behind));
  }
  return listing;
}

desktop::MenuEntry ClientServerMenu::Build(const ClientServerListing& listing) {
  hosts_.clear();
  nextId_ = CLIENT_SERVER_MENU_FIRST_ID;
  desktop::MenuEntry popup;
  popup.kind = desktop::MenuEntry::Kind::Popup;
  popup.text = CLIENT_SERVER_MENU_TITLE;
  auto take = [this] { return nextId_ < UINT16_MAX ? nextId_++ : nextId_; };
  for (const std::string& host : listing.hosts) {
    const uint16_t id = take();
    hosts_.emplace_back(id, host);
    popup.items.push_back(LiteralItem(id, host));
  }
  for (const auto& [gateway, behind] : listing.gateways) {
    desktop::MenuEntry sub;
    sub.kind = desktop::MenuEntry::Kind::Popup;
    sub.id = take();
    sub.text = gateway;
    sub.literal = true;
    for (const std::string& host : behind) {
      const uint16_t id = take();
      hosts_.emplace_back(id, host);
      sub.items.push_back(LiteralItem(id, host));
    }
    popup.items.push_back(std::move(sub));
  }
  return popup;
}

const std::string* ClientServerMenu::NameOf(uint16_t id) const {
  for (const auto& [hostId, name] : hosts_) {
    if (hostId == id) return &name;
  }
  return nullptr;
}

bool ClientServerMenu::Install(const desktop::MenuEntry& popup) {
  if (!desktop::FrameExists()) return false;
  if (!installed_) {
    desktop::FrameDeleteItems(CLIENT_SERVER_MENU_PLACEHOLDER, CLIENT_SERVER_MENU_PLACEHOLDER);
    if (!desktop::FrameInsertPopup(CLIENT_SERVER_MENU_INDEX, popup)) return false;
    installed_ = true;
    return true;
  }
  std::vector<desktop::MenuEntry> bar = desktop::FrameMenu();
  if (bar.size() <= static_cast<size_t>(CLIENT_SERVER_MENU_INDEX)) return false;
  bar[CLIENT_SERVER_MENU_INDEX] = popup;
  desktop::FrameSetMenu(bar);
  return true;
}
