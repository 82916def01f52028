// guiclient's connection menu: the hosts the middleware knows, reached directly or
// behind a gateway, as a popup at index 1 of the frame's menu bar. Host items get
// command ids from 50000 in list order: first the direct hosts, then per gateway the
// gateway's own popup id followed by its hosts. A chosen host is named by its command
// id through this table, never by a label; names are shown literally.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/frame.h"

constexpr uint16_t CLIENT_SERVER_MENU_FIRST_ID = 50000;
constexpr int CLIENT_SERVER_MENU_INDEX = 1;
// The placeholder of the resource file's menu that the connection menu replaces.
constexpr uint16_t CLIENT_SERVER_MENU_PLACEHOLDER = 40035;
extern const char CLIENT_SERVER_MENU_TITLE[];  // "接続(&C)"

struct ClientServerListing {
  std::vector<std::string> hosts;                                          // reached directly
  std::vector<std::pair<std::string, std::vector<std::string>>> gateways;  // and their hosts
};

// The hosts and gateways the server manager lists now (a list that fails is left empty,
// as is a gateway's that does not answer). Names a peer could not have sent (empty, over
// 255 bytes, control characters) are left out.
ClientServerListing ClientListServers();

// Lists the servers on a thread of its own: listing asks gateways and the hosts behind
// them over the network, which the window must not wait for. The menu shows the newest
// listing at once and asks for a fresh one each time it opens.
class ClientServerLister {
 public:
  using ListFn = ClientServerListing (*)();
  explicit ClientServerLister(ListFn list = &ClientListServers) : list_(list) {}
  ~ClientServerLister();
  ClientServerLister(const ClientServerLister&) = delete;
  ClientServerLister& operator=(const ClientServerLister&) = delete;

  // Starts the thread; onListed runs on it after every listing (the program posts a
  // window message from there). False when it cannot run.
  bool Start(std::function<void()> onListed);
  // Waits for a listing in progress, then ends the thread. Requests after it are ignored.
  void Stop();
  // Lists again soon; requests made while one waits count once.
  void Request();
  // The newest listing into *out; its number (0: none yet, *out untouched).
  uint64_t Latest(ClientServerListing* out) const;
  // Waits until no request waits and none is being listed; false at the limit.
  bool WaitIdle(uint32_t limitMs);
  bool Idle() const;

 private:
  void Run();

  ListFn list_;
  std::function<void()> onListed_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
  bool requested_ = false;
  bool listing_ = false;
  uint64_t number_ = 0;
  ClientServerListing latest_;
};

class ClientServerMenu {
 public:
  // The popup for the listing; the id table follows it.
  desktop::MenuEntry Build(const ClientServerListing& listing);
  // The host of a command id; null for a gateway's id or an id not in the table.
  const std::string* NameOf(uint16_t id) const;
  // The command id of a host by name (the first listed when name is empty); 0 when not
  // listed.
  uint16_t IdOf(const std::string& name) const;
  uint16_t NextFreeId() const { return nextId_; }

  // Puts the popup into the frame's menu: the first time the placeholder item goes and
  // the popup is inserted at index 1; later the popup at index 1 is replaced. False when
  // there is no frame or the menu has no index 1 to replace.
  bool Install(const desktop::MenuEntry& popup);

 private:
  std::vector<std::pair<uint16_t, std::string>> hosts_;  // id, name
  uint16_t nextId_ = CLIENT_SERVER_MENU_FIRST_ID;
  bool installed_ = false;
};
