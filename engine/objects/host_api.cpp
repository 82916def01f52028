/*
 * Gives the host plain entry points into the running GUI. Each public function first gets the
 * application through ApplicationFor and answers 0 when there is none. A window is found by its
 * frame id (index + 1) among the pop-up stack's frames. The animation controls cast contents to
 * AnimatedContent and the application to AnimationTiming. Around a resume they switch the timing
 * to mode 1 and then restore the saved mode. Project code can run during a tick, so a content or
 * tick object is checked again (IsShown, InTickList) before it is touched after one.
 */
#include "engine/objects/host_api.h"

#include <cstddef>
#include <vector>

#include "common/log.h"
#include "engine/objects/animation_interfaces.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_timer.h"

namespace {

// Longer tick lists than this are damaged (a cycle): walks stop there, as the system
// tick does.
constexpr size_t kMaxTickObjects = 4096;

// The application, or null with the refusal logged.
GuiSystem* ApplicationFor(const char* entry) {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("ENGINE", "%s: no application object", entry);
  }
  return app;
}

// Counted in 32 bits: index 0xFFFF (the scenario dialog's "all" entry) names no window,
// where 16 bits would wrap to id 0.
bool WindowId(uint16_t index, uint16_t* id) {
  // Example: index 4 gives wide 5 and id 5; index 0xFFFF gives 0x10000, so the function returns
  // false and leaves *id unchanged.
  const uint32_t wide = uint32_t{index} + 1;
  if (wide > 0xFFFFu) {
    return false;
  }
  *id = static_cast<uint16_t>(wide);
  return true;
}

WindowFrame* FindWindow(GuiSystem& app, uint16_t index) {
  uint16_t frameId = 0;
  StackContainer* stack = app.GetPopupStack();
  // An index with no id and a missing stack both end in null before any child is searched.
  if (!WindowId(index, &frameId) || stack == nullptr) {
    return nullptr;
  }
  // A child with that id that is not a WindowFrame also yields null, so PopupExists answers 0 for
  // it.
  return dynamic_cast<WindowFrame*>(stack->FindChildById(frameId));
}

// Frames of the pop-up stack, top first.
std::vector<WindowFrame*> WindowsTopDown(StackContainer& stack) {
  std::vector<WindowFrame*> frames;
  ValueList* list = stack.GetChildList();
  // Starts at the last node and steps back, skipping children that are not frames; the result is a
  // copy, so a caller's loop is not changed by later edits to the list.
  ValueListNode* node = ObjectList_LastNode(list);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Prev(list, node, &child)) != nullptr) {
    if (auto* frame = dynamic_cast<WindowFrame*>(child)) {
      frames.push_back(frame);
    }
  }
  return frames;
}

// Whether an object is still the current screen or an open window's content. The
// animation operations and the ticks they run reach project code, which may switch
// screens or close windows at once; what went meanwhile is not touched again.
bool IsShown(GuiSystem& app, GuiObject* object) {
  if (object == nullptr) {
    return false;
  }
  // The current screen counts even when there is no pop-up stack.
  if (object == app.GetCurrentScreen()) {
    return true;
  }
  StackContainer* stack = app.GetPopupStack();
  if (stack == nullptr) {
    return false;
  }
  for (WindowFrame* frame : WindowsTopDown(*stack)) {
    if (frame->GetContent() == object) {
      return true;
    }
  }
  return false;
}

bool InTickList(GuiSystem& app, GuiObject* object) {
  GuiObject* o = app.tickList;
  // Bounded so a cyclic list still ends; an object past the 4096th entry answers false.
  for (size_t count = 0; o != nullptr && count < kMaxTickObjects; ++count) {
    if (o == object) {
      return true;
    }
    o = o->GetSystemTickNext();
  }
  return false;
}

// The animation frame tick to every tick object, in list order; an object taken out
// of the list meanwhile is skipped.
void SendAnimationFrame(GuiSystem& app) {
  std::vector<GuiObject*> objects;
  GuiObject* o = app.tickList;
  // The list is copied before any tick, because OnTimer may take objects out of it or add them.
  for (; o != nullptr && objects.size() < kMaxTickObjects; o = o->GetSystemTickNext()) {
    objects.push_back(o);
  }
  // A non-null o means the cap stopped the copy; only the first 4096 objects are ticked.
  if (o != nullptr) {
    LOG_ERROR("ENGINE", "GuiHostApi_StepAnimations: tick list longer than %zu", kMaxTickObjects);
  }
  for (GuiObject* object : objects) {
    // Walks the live list again for each object, so with n objects up to n² steps; a removed
    // object is not called.
    if (InTickList(app, object)) {
      object->OnTimer(TIMER_ANIMATION_FRAME);
    }
  }
}

AnimatedContent* AnimatedOrLogged(GuiObject* content, const char* entry) {
  // Callers reject a null content before this, since GetId is read for the log.
  auto* animated = dynamic_cast<AnimatedContent*>(content);
  if (animated == nullptr) {
    LOG_ERROR("ENGINE", "%s: content id=%u does not animate", entry, content->GetId());
  }
  return animated;
}

AnimationTiming* TimingOrLogged(GuiSystem& app, const char* entry) {
  // A cross-cast: the application object itself must also implement AnimationTiming.
  auto* timing = dynamic_cast<AnimationTiming*>(&app);
  if (timing == nullptr) {
    LOG_ERROR("ENGINE", "%s: the application does not animate", entry);
  }
  return timing;
}

uint32_t TogglePause(GuiSystem& app, GuiObject* content) {
  constexpr const char* kEntry = "GuiHostApi_TogglePauseAnimations";
  if (content == nullptr) {
    return 0;
  }
  AnimatedContent* animated = AnimatedOrLogged(content, kEntry);
  if (animated == nullptr) {
    return 0;
  }
  // Any state other than playing or paused changes nothing and answers 0.
  switch (animated->GetAnimationState()) {
    case ANIMATION_PLAYING:
      animated->Pause();
      return 1;
    case ANIMATION_PAUSED: {
      AnimationTiming* timing = TimingOrLogged(app, kEntry);
      if (timing == nullptr) {
        return 0;
      }
      // One tick at once, without the frames a mode that catches up would owe since
      // the pause; the content is not touched after the tick.
      const uint8_t mode = timing->GetTimingMode();
      timing->SetTimingMode(1);
      animated->Resume();
      timing->AnimationOnTimer(TIMER_SYSTEM_TICK);
      // Restored only after the tick returns, so later ticks run in the caller's mode again.
      timing->SetTimingMode(mode);
      return 1;
    }
    default:
      return 0;
  }
}

uint32_t Step(GuiSystem& app, GuiObject* content) {
  constexpr const char* kEntry = "GuiHostApi_StepAnimations";
  if (content == nullptr) {
    return 0;
  }
  AnimatedContent* animated = AnimatedOrLogged(content, kEntry);
  if (animated == nullptr) {
    return 0;
  }
  switch (animated->GetAnimationState()) {
    case ANIMATION_PAUSED: {
      AnimationTiming* timing = TimingOrLogged(app, kEntry);
      if (timing == nullptr) {
        return 0;
      }
      // Read before the frame, so a content that was not shown beforehand is still paused again
      // afterwards.
      const bool shown = IsShown(app, content);
      const uint8_t mode = timing->GetTimingMode();
      timing->SetTimingMode(1);
      animated->Resume();
      // Every object in the tick list gets the frame tick, not only this content.
      SendAnimationFrame(app);
      // Restored before the closed check, so the mode comes back on both paths.
      timing->SetTimingMode(mode);
      if (shown && !IsShown(app, content)) {
        LOG_ERROR("ENGINE", "%s: the content closed during the frame", kEntry);
        // The content may no longer exist, so it is not paused again, yet the step still answers
        // 1.
        return 1;
      }
      animated->Pause();
      return 1;
    }
    case ANIMATION_STOPPED:
      // The animation stands at its first frame.
      animated->Start();
      // Start then Pause leaves a stopped animation paused at the frame Start put it on.
      animated->Pause();
      return 1;
    default:
      return 0;
  }
}

void PauseStopSelect(AnimatedContent& animated, uint16_t set) {
  // Paused before stopping, then the set is switched while the animation stands.
  animated.Pause();
  animated.Stop();
  animated.SelectAnimationSet(set);
}

// The current screen, then every open window's content from the top of the stack
// down, each still shown when its turn comes; contents that do not animate are
// skipped.
template <class Fn>
uint32_t ForEachContent(const char* entry, Fn fn) {
  GuiSystem* app = ApplicationFor(entry);
  if (app == nullptr) {
    return 0;
  }
  // Every content is gathered before fn first runs, because fn can reach project code.
  std::vector<GuiObject*> contents;
  if (GuiObject* screen = app->GetCurrentScreen()) {
    contents.push_back(screen);
  }
  if (StackContainer* stack = app->GetPopupStack()) {
    for (WindowFrame* frame : WindowsTopDown(*stack)) {
      if (ContainerBase* content = frame->GetContent()) {
        contents.push_back(content);
      }
    }
  }
  for (GuiObject* content : contents) {
    // Skips contents that fn's earlier calls closed or replaced, so a gone object is not cast or
    // called.
    if (!IsShown(*app, content)) {
      continue;
    }
    if (auto* animated = dynamic_cast<AnimatedContent*>(content)) {
      fn(*app, *animated, content);
    }
  }
  // Answers 1 whatever fn did, including when no content animated.
  return 1;
}

}  // namespace

uint16_t GuiHostApi_OpenScreen(uint16_t screenId) {
  GuiSystem* app = ApplicationFor("GuiHostApi_OpenScreen");
  // The application's answer is passed through unchanged; 0 also means no application.
  return app != nullptr ? app->OpenScreen(screenId) : 0;
}

uint16_t GuiHostApi_OpenPopup(uint16_t popupId) {
  GuiSystem* app = ApplicationFor("GuiHostApi_OpenPopup");
  return app != nullptr ? app->OpenPopup(popupId) : 0;
}

uint32_t GuiHostApi_IsCurrentScreen(uint16_t screenId) {
  GuiSystem* app = ApplicationFor("GuiHostApi_IsCurrentScreen");
  if (app == nullptr) {
    return 0;
  }
  GuiObject* screen = app->GetCurrentScreen();
  // Answers 0 with no current screen.
  return screen != nullptr && screen->GetId() == screenId ? 1 : 0;
}

uint32_t GuiHostApi_ClosePopup(uint16_t windowIndex) {
  GuiSystem* app = ApplicationFor("GuiHostApi_ClosePopup");
  if (app == nullptr) {
    return 0;
  }
  WindowFrame* frame = FindWindow(*app, windowIndex);
  // A frame without content is refused like a missing frame.
  ContainerBase* content = frame != nullptr ? frame->GetContent() : nullptr;
  if (content == nullptr) {
    LOG_ERROR("ENGINE", "GuiHostApi_ClosePopup: no window with content at index %u",
              windowIndex);
    return 0;
  }
  // The frame closes the window when the content's request reaches it.
  content->RequestClose();
  return 1;
}

uint32_t GuiHostApi_PopupExists(uint16_t windowIndex) {
  GuiSystem* app = ApplicationFor("GuiHostApi_PopupExists");
  // Only the frame is needed here, unlike ClosePopup, which also needs content.
  return app != nullptr && FindWindow(*app, windowIndex) != nullptr ? 1 : 0;
}

uint16_t GuiHostApi_SetLocale(uint8_t localeIndex) {
  GuiSystem* app = ApplicationFor("GuiHostApi_SetLocale");
  // A locale the port refuses leaves the screen undrawn and answers 0.
  if (app == nullptr || PortSetLocale(localeIndex) == 0) {
    return 0;
  }
  // Mode 0: the paint pass redraws everything, background included.
  app->Invalidate(nullptr, 0);
  return 1;
}

uint16_t GuiHostApi_GetLocale() {
  // The port's locale is read only while an application exists.
  return ApplicationFor("GuiHostApi_GetLocale") != nullptr ? PortGetLocale() : 0;
}

uint32_t GuiHostApi_PostScenarioEvent(uint16_t index, uint16_t event, uint16_t targeted) {
  constexpr const char* kEntry = "GuiHostApi_PostScenarioEvent";
  GuiSystem* app = ApplicationFor(kEntry);
  if (app == nullptr) {
    return 0;
  }
  GuiObject* screen = app->GetCurrentScreen();
  if (screen == nullptr) {
    LOG_ERROR("ENGINE", "%s: no current screen", kEntry);
    return 0;
  }
  uint16_t targetId = 0;
  // For index 0xFFFF named is false, so no target is found; an untargeted event is still posted.
  const bool named = WindowId(index, &targetId);
  GuiObject* target = nullptr;
  // The screen wins over windows; windows are searched top first, so the topmost matching content
  // is taken.
  if (named && screen->GetId() == targetId) {
    target = screen;
  } else {
    StackContainer* stack = app->GetPopupStack();
    // Reached whenever the screen does not match, so a missing stack fails untargeted events too.
    if (stack == nullptr) {
      LOG_ERROR("ENGINE", "%s: no pop-up stack", kEntry);
      return 0;
    }
    for (WindowFrame* frame : WindowsTopDown(*stack)) {
      ContainerBase* content = frame->GetContent();
      if (named && content != nullptr && content->GetId() == targetId) {
        target = content;
        break;
      }
    }
  }
  if (targeted != 0 && target == nullptr) {
    LOG_ERROR("ENGINE", "%s: no screen or window content for index %u", kEntry, index);
    return 0;
  }
  EngineMessage message;
  PortMsgBuild(&message, MSG_SCENARIO_EVENT, nullptr,
               targeted != 0 ? reinterpret_cast<uintptr_t>(target) : 0, event);
  if (PortMsgPost(message, 0) == 0) {
    LOG_ERROR("ENGINE", "%s: event %u not queued", kEntry, event);
    return 0;
  }
  return 1;
}

uint32_t GuiHostApi_TogglePauseAnimations(GuiObject* content) {
  GuiSystem* app = ApplicationFor("GuiHostApi_TogglePauseAnimations");
  return app != nullptr ? TogglePause(*app, content) : 0;
}

uint32_t GuiHostApi_StepAnimations(GuiObject* content) {
  GuiSystem* app = ApplicationFor("GuiHostApi_StepAnimations");
  return app != nullptr ? Step(*app, content) : 0;
}

uint32_t GuiHostApi_SelectAnimationSetOnScreen(uint16_t screenId, uint16_t set) {
  constexpr const char* kEntry = "GuiHostApi_SelectAnimationSetOnScreen";
  GuiSystem* app = ApplicationFor(kEntry);
  if (app == nullptr) {
    return 0;
  }
  GuiObject* screen = app->GetCurrentScreen();
  // The screen must be current and carry exactly this id.
  if (screen == nullptr || screen->GetId() != screenId) {
    LOG_ERROR("ENGINE", "%s: screen %u is not the current screen", kEntry, screenId);
    return 0;
  }
  AnimatedContent* animated = AnimatedOrLogged(screen, kEntry);
  if (animated == nullptr) {
    return 0;
  }
  PauseStopSelect(*animated, set);
  return 1;
}

uint32_t GuiHostApi_SelectAnimationSetInPopup(uint16_t windowIndex, uint16_t set) {
  constexpr const char* kEntry = "GuiHostApi_SelectAnimationSetInPopup";
  GuiSystem* app = ApplicationFor(kEntry);
  if (app == nullptr) {
    return 0;
  }
  WindowFrame* frame = FindWindow(*app, windowIndex);
  ContainerBase* content = frame != nullptr ? frame->GetContent() : nullptr;
  if (content == nullptr) {
    LOG_ERROR("ENGINE", "%s: no window with content at index %u", kEntry, windowIndex);
    return 0;
  }
  // Cast only after the content is known, so the refusal is logged with its id.
  AnimatedContent* animated = AnimatedOrLogged(content, kEntry);
  if (animated == nullptr) {
    return 0;
  }
  PauseStopSelect(*animated, set);
  return 1;
}

uint32_t GuiHostApi_TogglePauseAllAnimations() {
  return ForEachContent("GuiHostApi_TogglePauseAllAnimations",
                        [](GuiSystem& app, AnimatedContent&, GuiObject* content) {
                          // Step's and TogglePause's own answers are dropped here; the entry point
                          // answers ForEachContent's 1.
                          TogglePause(app, content);
                        });
}

uint32_t GuiHostApi_StepAllAnimations() {
  return ForEachContent("GuiHostApi_StepAllAnimations",
                        [](GuiSystem& app, AnimatedContent&, GuiObject* content) {
                          Step(app, content);
                        });
}

uint32_t GuiHostApi_StopAllAnimations() {
  return ForEachContent("GuiHostApi_StopAllAnimations",
                        [](GuiSystem&, AnimatedContent& animated, GuiObject*) {
                          // Paused before stopped, in the same order as PauseStopSelect, but the
                          // set is kept.
                          animated.Pause();
                          animated.Stop();
                        });
}

uint32_t GuiHostApi_PlayAllAnimations() {
  return ForEachContent("GuiHostApi_PlayAllAnimations",
                        [](GuiSystem&, AnimatedContent& animated, GuiObject*) {
                          // Only Start is called: a paused content is not resumed here and no tick
                          // is run.
                          animated.Start();
                        });
}
