/*
 * Keeps an AnimationObject's chain links and pool identity, and the free functions that manage
 * chains of such objects through those links: append without duplicates, unlink, find by GetId and
 * release all. Every chain change and every release increments one shared version counter, so a
 * walk that runs project code can compare AnimationChain_Version before and after and stop once
 * the chains have moved. Each walk is capped at kMaxChainLength steps, so a cyclic chain ends the
 * loop instead of hanging it. Releasing returns the object's memory to the pool it reports, so it
 * must be unlinked first.
 */
#include "engine/objects/animation_object.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_pool.h"

namespace {

// A longer chain is damaged (a cycle): walks stop there.
constexpr int kMaxChainLength = 4096;

// Shared by every chain and only ever incremented; its value means nothing on its own, only
// whether it changed between two reads.
uint32_t s_chainVersion = 0;

}  // namespace

void AnimationObject::SetTarget(GuiObject* newTarget) { target = newTarget; }

void AnimationObject::GetPool(uint8_t* poolId, uint8_t* subPoolId) {
  if (poolId != nullptr) {
    *poolId = pool;
  }
  if (subPoolId != nullptr) {
    *subPoolId = subPool;
  }
}

void AnimationObject::SetPrev(AnimationObject* object) { prev = object; }
AnimationObject* AnimationObject::GetPrev() { return prev; }
void AnimationObject::SetNext(AnimationObject* object) { next = object; }
AnimationObject* AnimationObject::GetNext() { return next; }

// ---- chains -------------------------------------------------------------------

uint32_t AnimationChain_Version() { return s_chainVersion; }

void AnimationChain_Touch() { ++s_chainVersion; }

void AnimationChain_Add(AnimationObject*& first, AnimationObject* object) {
  if (object == nullptr) {
    return;
  }
  if (first == nullptr) {
    object->SetPrev(nullptr);
    object->SetNext(nullptr);
    first = object;
    AnimationChain_Touch();
    return;
  }
  // The one walk both finds the tail and checks whether the object is already linked, so adding an
  // object twice changes nothing and does not touch the version.
  AnimationObject* last = first;
  for (int count = 0; count < kMaxChainLength; ++count) {
    if (last == object) {
      return;  // chained once
    }
    AnimationObject* following = last->GetNext();
    if (following == nullptr) {
      last->SetNext(object);
      object->SetPrev(last);
      object->SetNext(nullptr);
      AnimationChain_Touch();
      return;
    }
    last = following;
  }
  // Reached only when 4096 steps found no tail: the object is left unlinked and the version is
  // unchanged.
  LOG_ERROR("ENGINE", "AnimationChain_Add: chain longer than %d", kMaxChainLength);
}

void AnimationChain_Remove(AnimationObject*& first, AnimationObject* object) {
  if (object == nullptr || first == nullptr) {
    return;
  }
  // Removing the head only advances first and clears the new head's prev; the removed object's own
  // next still points at its old successor.
  if (first == object) {
    first = object->GetNext();
    if (first != nullptr) {
      first->SetPrev(nullptr);
    }
    AnimationChain_Touch();
    return;
  }
  // Only an object found in the chain is unlinked: its own links may be stale.
  AnimationObject* o = first->GetNext();
  for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
    if (o == object) {
      // The neighbours are read from the object's own links, and the object keeps those links
      // after the unlink.
      AnimationObject* before = o->GetPrev();
      AnimationObject* after = o->GetNext();
      if (after != nullptr) {
        after->SetPrev(before);
      }
      if (before != nullptr) {
        before->SetNext(after);
      }
      AnimationChain_Touch();
      return;
    }
    o = o->GetNext();
  }
}

AnimationObject* AnimationChain_Find(AnimationObject* first, uint16_t key) {
  AnimationObject* o = first;
  for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
    if (o->GetId() == key) {
      return o;
    }
    o = o->GetNext();
  }
  return nullptr;
}

void AnimationChain_ReleaseAll(AnimationObject*& first) {
  // The chain is emptied before any release, so nothing reachable through first points at a freed
  // object while the releases run.
  AnimationObject* o = first;
  first = nullptr;
  for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
    AnimationObject* following = o->GetNext();
    AnimationObject_Release(o);
    o = following;
  }
  AnimationChain_Touch();
}

void AnimationObject_Release(AnimationObject* object) {
  if (object == nullptr) {
    return;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  object->GetPool(&poolId, &subPoolId);
  // The object's pool becomes the application's current pool before Release runs; without an
  // application this step is skipped and Release still runs.
  if (GuiSystem* app = GetApplication()) {
    app->SetPool(poolId, subPoolId);
  }
  object->Release();
  // The block starts at the complete object, whatever the class put first.
  void* block = dynamic_cast<void*>(object);
  // The destructor is called explicitly because the block came from a pool rather than new; the
  // pool ids and the block address are read beforehand, since the object is gone afterwards.
  object->~AnimationObject();
  PortPoolFree(poolId, subPoolId, block);
  AnimationChain_Touch();
}
