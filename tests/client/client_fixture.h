// An engine session of guiclient for the client's tests: the host's pools, services and
// display (the compiled tables stand in for received ones), a ClientApplication started
// with the program's start record, and a page tree installed as the reader would: the
// demo project's pages written as 0x1001 packets and read back, or a small tree of the
// test's own. Object packets are made from the client's own tree with the host's walk and
// writer, so a test changes a record and applies it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "client/client_application.h"
#include "common/zmem.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "host/shell_pools.h"
#include "kor/src/util/kor_list.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/client/zupobj_apply.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zupobj.h"
#include "remote/server/zupobj_walk.h"
#include "tests/support/headless_display.h"
#include "tests/support/port_fixture.h"
#include "tests/support/test_font.h"

namespace clienttest {

// A page node of a test tree: a record of the type (a window frame's second record when
// frameId is not 0) and its children.
struct NodeSpec {
  uint16_t type = 0;
  uint16_t id = 0;
  int16_t x = 0, y = 0, width = 100, height = 100;
  uint16_t kind = 0x100;
  uint16_t frameId = 0;
  int32_t panel = -1;  // a panel holder's panel
  std::vector<NodeSpec> children;
};

inline NodeSpec Node(uint16_t type, uint16_t id, std::vector<NodeSpec> children = {}) {
  NodeSpec spec;
  spec.type = type;
  spec.id = id;
  spec.children = std::move(children);
  return spec;
}

inline NodeSpec At(NodeSpec spec, int16_t x, int16_t y, int16_t width, int16_t height) {
  spec.x = x;
  spec.y = y;
  spec.width = width;
  spec.height = height;
  return spec;
}

// Records of type 0x0100, which no host sends (it has no creation-record codec): made as
// the stack container's record of the same struct, and given that type back before the
// release, which frees by type.
inline std::vector<ObjectRecordHeader*>& PlainContainerRecords() {
  static std::vector<ObjectRecordHeader*> records;
  return records;
}

inline ObjectRecordHeader* NewRecord(uint16_t type, uint16_t id, int16_t x, int16_t y, int16_t w,
                                     int16_t h) {
  ObjectRecordHeader* record = nullptr;
  const bool plain = type == TYPE_CONTAINER_BASE;
  EXPECT_EQ(ZBinaryNewObjectRecord(plain ? uint16_t{TYPE_ZORDER_CONTAINER} : type, 0x100, &record),
            0)
      << "type " << type;
  if (record == nullptr) return nullptr;
  if (plain) {
    record->type = TYPE_CONTAINER_BASE;
    PlainContainerRecords().push_back(record);
  }
  record->id = id;
  record->x = x;
  record->y = y;
  record->width = w;
  record->height = h;
  record->flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
  record->layer = 1;
  return record;
}

inline void BuildNode(const NodeSpec& spec, ZCommPageNode* node) {
  node->record = NewRecord(spec.type, spec.id, spec.x, spec.y, spec.width, spec.height);
  node->recordType = spec.type;
  if (spec.type == TYPE_PANEL_HOLDER && node->record != nullptr) {
    static_cast<PanelHolderRecord*>(node->record)->panelId = spec.panel;
  }
  node->pageKind = spec.kind;
  if (spec.frameId != 0) {
    node->secondRecord =
        NewRecord(TYPE_WINDOW_FRAME, spec.frameId, spec.x, spec.y, spec.width, spec.height);
  }
  node->childCount = static_cast<uint32_t>(spec.children.size());
  if (node->childCount == 0) return;
  node->children = static_cast<ZCommPageNode*>(ZMemAlloc(node->childCount * sizeof(ZCommPageNode)));
  for (uint32_t i = 0; i < node->childCount; ++i) {
    new (&node->children[i]) ZCommPageNode{};
    BuildNode(spec.children[i], &node->children[i]);
  }
}

// Replaces the installed tree by one of roots (root n is roots[n - 1]).
inline void InstallTree(const std::vector<NodeSpec>& roots);

inline void ReleaseTree() {
  for (ObjectRecordHeader* record : PlainContainerRecords()) record->type = TYPE_ZORDER_CONTAINER;
  PlainContainerRecords().clear();
  uint32_t count = 0;
  ZCommPageNode* nodes = ZPrcTakePageTree(&count);
  ZCommFreePageTree(nodes, static_cast<uint16_t>(count), ZBinaryObjectRecordHooks());
}

inline void InstallTree(const std::vector<NodeSpec>& roots) {
  ReleaseTree();
  if (roots.empty()) return;
  auto* nodes = static_cast<ZCommPageNode*>(
      ZMemAlloc(static_cast<uint32_t>(roots.size() * sizeof(ZCommPageNode))));
  for (size_t i = 0; i < roots.size(); ++i) {
    new (&nodes[i]) ZCommPageNode{};
    BuildNode(roots[i], &nodes[i]);
  }
  ZPrcInstallPageTree(nodes, static_cast<uint32_t>(roots.size()));
}

// The demo project's pages as a client receives them: written into 0x1001 packets by the
// host's writer and read back by the page-tree reader.
inline void InstallDemoTree() {
  ReleaseTree();
  struct Packet {
    ZCommCommonHeaderT header;
    std::vector<uint8_t> data;
  };
  std::vector<Packet> packets;
  uint16_t count = 0;
  const ZCommPageNode* roots = ProjectRootPages(&count);
  ASSERT_EQ(ZCommWritePageTree(
                roots, count, ZBinaryObjectRecordHooks(),
                [](const ZCommCommonHeaderT& h, const uint8_t* d, uint32_t n, void* c) {
                  static_cast<std::vector<Packet>*>(c)->push_back({h, {d, d + n}});
                  return int32_t{0};
                },
                &packets),
            0);
  std::vector<ZCommPagePacket> views;
  for (const Packet& p : packets) {
    views.push_back({p.header, p.data.data(), static_cast<uint32_t>(p.data.size())});
  }
  ZCommPageNode* nodes = nullptr;
  uint16_t read = 0;
  ASSERT_EQ(ZCommReadPageTree(views.data(), static_cast<uint32_t>(views.size()),
                              ZBinaryObjectRecordHooks(), &nodes, &read),
            0);
  ZPrcInstallPageTree(nodes, read);
}

// An element for the packet writer: a record copied from a live object (or made fresh)
// and its path.
struct Element {
  ZCommObjectElement element;
  explicit Element(GuiObject* record, std::initializer_list<ZCommPathPair> path, uint8_t flag = 0)
      : element() {
    element.record = record;
    element.type = record != nullptr ? record->GetType() : 0;
    element.flag = flag;
    for (const ZCommPathPair& p : path) element.path[element.pathLength++] = p;
  }
};

// Writes one object packet of the base and elements (the records stay the caller's).
inline std::vector<uint8_t> ObjectPacket(const ZCommPacketBase& base,
                                         std::vector<ZCommObjectElement*> elements) {
  std::vector<ZCommObjectElement> copies;
  for (ZCommObjectElement* e : elements) copies.push_back(*e);
  uint32_t size = 0;
  EXPECT_EQ(
      ZCommMeasureObjectPacket(base, copies.data(), static_cast<uint16_t>(copies.size()), &size),
      0);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(ZCommWriteObjectPacket(base, copies.data(), static_cast<uint16_t>(copies.size()),
                                   out.data(), size),
            0);
  return out;
}

// The base of a packet: locale, screen and the open pop-ups' content ids.
inline ZCommPacketBase Base(uint8_t locale, uint16_t screen, std::vector<uint16_t> popups = {}) {
  ZCommPacketBase base;
  base.locale = locale;
  base.screenId = screen;
  base.popupCount = static_cast<uint16_t>(popups.size());
  for (size_t i = 0; i < popups.size() && i < ZCOMM_POPUP_ID_COUNT; ++i) {
    base.popupIds[i] = popups[i];
  }
  return base;
}

// A record of the live object's class in pool 8 with the object's state.
inline GuiObject* RecordOf(GuiObject* object, uint8_t flag = 0) {
  GuiObject* record = ZUpObjNewRecord(object->GetType(), flag);
  EXPECT_NE(record, nullptr);
  if (record != nullptr) {
    EXPECT_EQ(object->CopyTo(*record), 1u);
  }
  return record;
}

inline void FreeRecord(GuiObject* record, uint8_t flag = 0) {
  if (record != nullptr) ZUpObjFreeRecordMembers(record, flag);
}

// The test font under every face name the project's fonts use.
inline testsupport::TestFont::Options ProjectFaces() {
  testsupport::TestFont::Options options;
  const ProjectTables& tables = ProjectCompiledTables();
  for (uint32_t id = 0; id < tables.FontCount(); ++id) {
    const FontRecord* font = tables.Font(0, static_cast<uint16_t>(id));
    if (font == nullptr) continue;
    std::u16string face;
    for (char16_t c : font->faceName) {
      if (c == 0) break;
      face += c;
    }
    bool known = face.empty();
    for (const std::u16string& f : options.faces) known = known || f == face;
    if (!known) options.faces.push_back(face);
  }
  return options;
}

class ClientSession : public testsupport::PortQueueFixture {
 protected:
  // Overridden by a test that installs a tree of its own before the engine starts.
  virtual void InstallPages() { InstallDemoTree(); }
  // Overridden by a test that watches the application object.
  virtual ClientApplication* Construct() { return ApplicationConstruct<ClientApplication>(); }

  void SetUp() override {
    PortQueueFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    PortPoolResetForTesting();
    ASSERT_EQ(ShellConfigurePools(), 18);
    PortBindServices();
    ClientBindHostServices();
    font_ = std::make_unique<testsupport::TestFont>(ProjectFaces());
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(800, 480, &ProjectCompiledTables()));
    ASSERT_EQ(PortWorkSurfacesCreate(), 1);
    DynamicImageInit();
    InstallPages();
    ASSERT_FALSE(HasFatalFailure());
    app_ = Construct();
    const SystemConfigRecord start = ShellStartRecord();
    ASSERT_EQ(app_->SetAttributes(&start), 1u);
    ASSERT_EQ(app_->Attach(nullptr), 1u);
    app_->SetVisible(1);
    Drain();
  }

  void TearDown() override {
    if (app_ != nullptr) app_->Destroy();
    ApplicationDestroy();
    app_ = nullptr;
    ReleaseTree();
    font_.reset();
    VariableTable_DestroyForTesting();
    PortPoolResetForTesting();
    PortQueueFixture::TearDown();
    testsupport::StopHeadlessDisplay();
  }

  void Drain() {
    EngineMessage m;
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      if (m.code == MSG_QUIT) break;
      app_->DispatchMessage(&m);
    }
  }

  // Applies one packet as the set function would.
  static int32_t ApplyPacket(const std::vector<uint8_t>& data, uint16_t count) {
    return ZUpObjBinaryToGuiObjectPacket(data.data(), data.size(), count);
  }

  GuiObject* Screen() const { return app_->GetCurrentScreen(); }

  // The open windows' content ids, bottom first.
  std::vector<uint16_t> OpenPopups() const {
    uint16_t ids[STACK_WINDOW_IDS] = {};
    const uint16_t n = app_->GetPopupStack()->GetOpenWindowIds(ids);
    return std::vector<uint16_t>(ids, ids + (n < STACK_WINDOW_IDS ? n : STACK_WINDOW_IDS));
  }

  ClientApplication* app_ = nullptr;
  std::unique_ptr<testsupport::TestFont> font_;
};

}  // namespace clienttest
