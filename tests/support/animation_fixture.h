// An engine session whose application animates (AnimationTestApp), with animated
// screens that record their notifications and a helper for animation tables.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "engine/objects/animated_screen.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_animation.h"

namespace testsupport {

struct AnimationNote {
  uint16_t code = 0;
  uint16_t set = 0;
  uintptr_t p1 = 0;
  uintptr_t p2 = 0;
  bool operator==(const AnimationNote&) const = default;
};

inline void PrintTo(const AnimationNote& n, std::ostream* os) {
  *os << (n.code == NOTIFY_ANIMATION_FRAME ? "FRAME" : n.code == NOTIFY_ANIMATION_END ? "END" : "?")
      << "(set " << n.set << ", " << n.p1 << ", " << n.p2 << ")";
}

inline AnimationNote Frame(uintptr_t frame, uintptr_t picture, uint16_t set = 0) {
  return AnimationNote{NOTIFY_ANIMATION_FRAME, set, frame, picture};
}
inline AnimationNote End(uintptr_t frame, uintptr_t loop, uint16_t set = 0) {
  return AnimationNote{NOTIFY_ANIMATION_END, set, frame, loop};
}

// A project screen: records the animation notifications and runs a handler on them.
class NotedScreen : public AnimatedScreen {
 public:
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override {
    if (code == NOTIFY_ANIMATION_FRAME || code == NOTIFY_ANIMATION_END) {
      notes.push_back(AnimationNote{code, senderId, p1, p2});
      if (onNote) {
        onNote(code);
      }
    }
    return AnimatedScreen::OnNotify(code, senderId, p1, p2);
  }

  std::vector<AnimationNote> notes;
  std::function<void(uint16_t code)> onNote;
};

// One set's records: entry 0 unused, then one per (target id, kind), then the end.
struct RecordSpec {
  int16_t id;
  uint8_t kind = ANIMATION_TARGET_PART;
};

inline std::vector<AnimationRecord> Records(std::initializer_list<RecordSpec> specs) {
  std::vector<AnimationRecord> out(1);
  for (const RecordSpec& s : specs) {
    AnimationRecord r;
    r.targetId = s.id;
    r.targetKind = s.kind;
    out.push_back(r);
  }
  out.push_back(AnimationRecord{});  // id -1
  return out;
}

class AnimationFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    app = ApplicationConstruct<AnimationTestApp>();
    app_ = app;
    g_animationLog.clear();
    app->script = [this](ScriptedAnimation& o, const AnimationRecord& r) {
      auto it = scripts.find(r.targetId);
      if (it != scripts.end()) {
        it->second(o);
      }
    };
  }

  void TearDown() override {
    for (GuiObject* o : owned) {
      o->OnClose();
      o->Destroy();
      GuiObject_Free(o);
    }
    owned.clear();
    AnimationChain_ReleaseAll(app->windows.chain);
    EngineFixture::TearDown();
  }

  // A screen in pool 6 whose table holds the given sets; freed by TearDown.
  NotedScreen* MakeScreen(std::vector<std::vector<AnimationRecord>> sets) {
    // Kept for the fixture's life: every screen keeps pointing at its own table.
    const auto& kept = sets_.emplace_back(std::move(sets));
    auto& table = tables_.emplace_back();
    for (const auto& s : kept) {
      AnimationTableEntry e;
      e.timingMode = 1;
      e.records = s.data();
      table.push_back(e);
    }
    auto* screen = EngineNew<NotedScreen>(6, 0);
    if (screen == nullptr) {
      return nullptr;
    }
    screen->SetPool(6, 0);
    Place(*screen, 0, 0, 200, 100);
    screen->SetAnimationTable(table.data(), static_cast<uint16_t>(table.size()));
    owned.push_back(screen);
    return screen;
  }

  // A plain child of the screen in pool 6.
  GuiObject* AddPart(ContainerBase* screen, uint16_t partId, int x = 0, int y = 0, int w = 10,
                     int h = 10) {
    GuiObject* part = EngineNew<GuiObject>(6, 0);
    part->SetPool(6, 0);
    part->id = partId;
    Place(*part, x, y, w, h);
    screen->AddChild(part);
    return part;
  }

  static ScriptedAnimation* Scripted(AnimationObject* o) {
    return dynamic_cast<ScriptedAnimation*>(o);
  }

  AnimationTestApp* app = nullptr;
  std::map<int16_t, std::function<void(ScriptedAnimation&)>> scripts;
  std::vector<GuiObject*> owned;

 private:
  std::deque<std::vector<std::vector<AnimationRecord>>> sets_;
  std::deque<std::vector<AnimationTableEntry>> tables_;
};

}  // namespace testsupport
