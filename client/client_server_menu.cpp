/*
 * Lists the hosts and gateways the server manager knows, keeps the newest listing on a thread of
 * its own, and turns a listing into the connection popup with its command-id table. The lister's
 * thread sleeps until Request, calls its list function unlocked, stores the result under a rising
 * number, wakes waiters and then runs onListed. The caller reads that listing with Latest, passes
 * it to Build, and hands the popup to Install. NameOf and IdOf answer from the table only the
 * latest Build filled.
 */
#include "client/client_server_menu.h"

#include <chrono>
#include <system_error>

#include "remote/classes/zcomm_remote_glue.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zcomm_result_map.h"

const char CLIENT_SERVER_MENU_TITLE[] = "\xE6\x8E\xA5\xE7\xB6\x9A(&C)";

namespace {

// The names of a list, valid ones only; the list is freed.
std::vector<std::string> Names(ZCommObjectInfoList* list) {
  std::vector<std::string> out;
  for (uint16_t i = 0; i < list->count; ++i) {
    const char* name = list->entries[i]->name;
    if (ZCommPeerNameValid(name)) out.emplace_back(name);
  }
  // The names are copied into out before the list is freed, so nothing returned points into the
  // freed list.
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
  // When gateways cannot be listed, the direct hosts are returned alone.
  ZCommObjectInfoList gateways;
  if (ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_GATEWAY, nullptr, &gateways) !=
      ZCOMM_OK) {
    return listing;
  }
  for (const std::string& gateway : Names(&gateways)) {
    std::vector<std::string> behind;
    ZCommObjectInfoList hosts;
    // A gateway whose hosts cannot be listed stays in the listing with an empty host list.
    if (ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, gateway.c_str(), &hosts) ==
        ZCOMM_OK) {
      behind = Names(&hosts);
    }
    listing.gateways.emplace_back(gateway, std::move(behind));
  }
  return listing;
}

desktop::MenuEntry ClientServerMenu::Build(const ClientServerListing& listing) {
  // Clearing the table and restarting the ids makes NameOf and IdOf answer for this popup only.
  hosts_.clear();
  nextId_ = CLIENT_SERVER_MENU_FIRST_ID;
  desktop::MenuEntry popup;
  popup.kind = desktop::MenuEntry::Kind::Popup;
  popup.text = CLIENT_SERVER_MENU_TITLE;
  // Ids count up from 50000 and stop at UINT16_MAX, which every later item then shares. With two
  // direct hosts and one gateway holding one host: hosts 50000 and 50001, gateway 50002, its host
  // 50003.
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
    // Gateway popup ids are never put in hosts_, so they give null.
    if (hostId == id) return &name;
  }
  return nullptr;
}

uint16_t ClientServerMenu::IdOf(const std::string& name) const {
  for (const auto& [hostId, host] : hosts_) {
    // With an empty name, the first entry's id is returned; with an empty table, 0.
    if (name.empty() || host == name) return hostId;
  }
  return 0;
}

bool ClientServerMenu::Install(const desktop::MenuEntry& popup) {
  if (!desktop::FrameExists()) return false;
  if (!installed_) {
    desktop::FrameDeleteItems(CLIENT_SERVER_MENU_PLACEHOLDER, CLIENT_SERVER_MENU_PLACEHOLDER);
    if (!desktop::FrameInsertPopup(CLIENT_SERVER_MENU_INDEX, popup)) return false;
    // installed_ is set only after a successful insert, so a failed insert tries the placeholder
    // path again next time.
    installed_ = true;
    return true;
  }
  std::vector<desktop::MenuEntry> bar = desktop::FrameMenu();
  if (bar.size() <= static_cast<size_t>(CLIENT_SERVER_MENU_INDEX)) return false;
  bar[CLIENT_SERVER_MENU_INDEX] = popup;
  desktop::FrameSetMenu(bar);
  return true;
}

// ---- the lister ----------------------------------------------------------------------

ClientServerLister::~ClientServerLister() { Stop(); }

bool ClientServerLister::Start(std::function<void()> onListed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Start keeps the first onListed.
  if (running_) return true;
  onListed_ = std::move(onListed);
  stopping_ = false;
  requested_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // running_ stays false, so Stop and Request do nothing.
    return false;
  }
  running_ = true;
  return true;
}

void ClientServerLister::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    // The pending request is dropped so the thread exits instead of listing once more.
    requested_ = false;
  }
  changed_.notify_all();
  // Joined outside the lock: Run needs the lock to finish a listing and to see stopping_.
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  onListed_ = nullptr;
  // Wakes WaitIdle callers after the thread is gone.
  changed_.notify_all();
}

void ClientServerLister::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_) return;
    // A flag, not a count: several requests before the thread wakes give one listing.
    requested_ = true;
  }
  changed_.notify_all();
}

uint64_t ClientServerLister::Latest(ClientServerListing* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (number_ != 0 && out != nullptr) *out = latest_;
  return number_;
}

bool ClientServerLister::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !requested_ && !listing_;
}

bool ClientServerLister::WaitIdle(uint32_t limitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                           [this] { return !requested_ && !listing_; });
}

void ClientServerLister::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || requested_; });
    if (stopping_) break;
    // Cleared before listing, so a request made during the listing causes another pass.
    requested_ = false;
    listing_ = true;
    // Unlocked while listing, so Request, Latest and Idle do not wait on the network.
    lock.unlock();
    ClientServerListing listing = list_();
    lock.lock();
    latest_ = std::move(listing);
    ++number_;
    listing_ = false;
    // Copied under the lock and called unlocked, so onListed can itself call Latest or Request.
    const std::function<void()> onListed = onListed_;
    changed_.notify_all();
    if (onListed) {
      lock.unlock();
      onListed();
      lock.lock();
    }
  }
}
