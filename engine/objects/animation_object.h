// AnimationObject: what the animated containers drive. A project class made by the
// application's animation factory moves, transforms or replays one GUI object (a part of
// a screen, or a pop-up's window frame) frame by frame; the containers keep such objects
// in doubly linked chains through the objects' own links, step them on the animation
// tick and compose their targets through a work surface (animated_compose.h).
#pragma once

#include <cstdint>

#include "engine/objects/engine_object.h"

class Canvas;
class GuiObject;
struct CopyAreaSource;
struct CopyAreaTarget;

// Event bits of Rewind and Step.
enum : uint16_t {
  ANIMATION_EVENT_LOOP = 0x2,     // it passed its loop point (its loop value is set)
  ANIMATION_EVENT_PICTURE = 0x4,  // its picture changed
  ANIMATION_EVENT_END = 0x8,      // it reached its end
};

// Run and individual states; the same values as the screen-wide ones
// (animation_interfaces.h).
enum : uint8_t {
  ANIMATION_RUN_STOPPED = 0,
  ANIMATION_RUN_PLAYING = 1,
  ANIMATION_RUN_PAUSED = 2,
  ANIMATION_RUN_ENDED = 3,
};

// One animation of a set in the project's animation table. Entry 0 of a set's array
// is not used; the list runs from entry 1 to the first entry whose target id is -1.
struct AnimationRecord {
  int16_t targetId = -1;  // -1 ends the list
  uint8_t reserved[4] = {};
  uint8_t targetKind = 0;  // ANIMATION_TARGET_PART, or anything else: the pop-up window
  uint8_t factoryData[17] = {};
};

enum : uint8_t {
  ANIMATION_TARGET_PART = 1,  // the screen's child with the record's id
};

struct AnimationTableEntry {
  uint16_t unused = 0;
  uint8_t timingMode = 0;  // handed to the application when the set is selected
  uint8_t reserved = 0;
  const AnimationRecord* records = nullptr;
};

class AnimationObject : public EngineObject {
 public:
  ~AnimationObject() override = default;

  // Binding and identity.
  virtual void SetTarget(GuiObject* newTarget);
  virtual void Release() = 0;  // just before its memory is returned
  // The key it is found by: its part's id, or for a window animation the type code of
  // the pop-up's content.
  virtual uint16_t GetId() = 0;
  virtual uint8_t IsAutoRewind() = 0;
  virtual void GetPool(uint8_t* poolId, uint8_t* subPoolId);

  // Chain links (null ends the chain).
  virtual void SetPrev(AnimationObject* object);
  virtual AnimationObject* GetPrev();
  virtual void SetNext(AnimationObject* object);
  virtual AnimationObject* GetNext();

  // ANIMATION_RUN_*: the tick steps those whose run state is playing.
  virtual void SetRunState(uint8_t state) = 0;
  virtual uint8_t GetRunState() = 0;

  // ANIMATION_EVENT_* bits.
  virtual uint16_t Rewind() = 0;
  virtual uint16_t Step() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void PlayFrom(uint32_t frame) = 0;
  virtual void ShowFrame(uint32_t frame) = 0;
  // 1: it goes on after passing its loop point.
  virtual int32_t Continues() = 0;
  virtual uint32_t GetPriority() = 0;
  virtual void SetActive(uint8_t on) = 0;
  // 1: its current frame is the one the screen reports.
  virtual uint8_t IsFrameSource() = 0;

  // Composition hooks: each may change both blocks; 0 cancels the final copy.
  virtual int16_t BeforeCompose(Canvas* workCanvas, CopyAreaSource* sourceBlock,
                                CopyAreaTarget* targetBlock) = 0;
  virtual int16_t AfterCompose(Canvas* workCanvas, CopyAreaSource* sourceBlock,
                               CopyAreaTarget* targetBlock) = 0;
  // Non-zero: the target's cached image is thrown away before it is composed.
  virtual int16_t ContentChanged() = 0;
  // Non-zero: the target is drawn through a work surface.
  virtual uint8_t IsComposing() = 0;

  // Where its block lives: stored by whoever made it, read back through GetPool.
  void SetPool(uint8_t poolId, uint8_t subPoolId) {
    pool = poolId;
    subPool = subPoolId;
  }

  // Fields the containers read and write directly.
  GuiObject* target = nullptr;
  uint32_t currentFrame = 0;
  uint32_t loopValue = 0;
  uint8_t individualState = ANIMATION_RUN_STOPPED;
  uint8_t endFlag = 0;   // kept by the screen in individual mode
  uint8_t wrapFlag = 0;  // kept by the screen in individual mode

 protected:
  AnimationObject() = default;

  AnimationObject* prev = nullptr;
  AnimationObject* next = nullptr;
  uint8_t pool = 0;
  uint8_t subPool = 0;
};

// ---- chains: the container holds the first object (null when empty) ----

// Appends the object unless it is in the chain already.
void AnimationChain_Add(AnimationObject*& first, AnimationObject* object);
// Unlinks the object when it is in the chain; its own links are left as they are.
void AnimationChain_Remove(AnimationObject*& first, AnimationObject* object);
// The first object whose GetId is the key, or null.
AnimationObject* AnimationChain_Find(AnimationObject* first, uint16_t key);
// Releases every object of the chain (each successor read before its object goes)
// and leaves it empty.
void AnimationChain_ReleaseAll(AnimationObject*& first);
// Counts every change of any chain and every mode switch: a walk that lets project code
// run (a notification) stops when it moved on.
uint32_t AnimationChain_Version();
void AnimationChain_Touch();

// Throws an object away: its pool made the application's current pool, Release, then
// its memory returned to that pool. Not for an object still in a chain.
void AnimationObject_Release(AnimationObject* object);
