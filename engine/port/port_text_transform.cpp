#include "engine/port/port_text_transform.h"

#include <atomic>
#include <cstddef>

#include "common/log.h"

// The layouts transform their text on every paint: a refusal or a degraded copy is
// logged when the outcome changes, not on every call.

namespace {

std::atomic<PortTextDirectionFn> s_direction{nullptr};
std::atomic<PortTextShapeFn> s_shape{nullptr};

enum Outcome : int {
  OUTCOME_OK = 0,
  OUTCOME_NULL_ARGUMENT,
  OUTCOME_NO_ROOM,
  OUTCOME_NO_FONT,
  OUTCOME_NO_DIRECTION,
  OUTCOME_NO_SHAPER,
  OUTCOME_CUT,
};

std::atomic<int> s_lastOutcome{OUTCOME_OK};

// True when the outcome differs from the previous call's.
bool OutcomeChanged(Outcome outcome) {
  return s_lastOutcome.exchange(outcome, std::memory_order_relaxed) != outcome;
}

// Units before the 0, at most INT32_MAX.
int32_t MeasureUnits(const char16_t* source) {
  int32_t n = 0;
  while (n < INT32_MAX && source[n] != 0) {
    ++n;
  }
  return n;
}

// Copies up to the 0 and keeps room for it; returns true when the text had to be cut.
bool CopyText(const char16_t* source, int32_t length, char16_t* out, int32_t capacity) {
  const int32_t units = length < capacity ? length : capacity - 1;
  for (int32_t k = 0; k < units; ++k) {
    out[k] = source[k];
  }
  out[units] = 0;
  return units < length;
}

}  // namespace

void PortSetTextShaper(PortTextDirectionFn direction, PortTextShapeFn shape) {
  s_direction.store(direction, std::memory_order_release);
  s_shape.store(shape, std::memory_order_release);
}

void PortTextTransform(const DrawTarget* dc, const char16_t* source, int32_t /*sourceLength*/,
                       char16_t* out, int32_t capacity) {
  if (dc == nullptr || source == nullptr || out == nullptr) {
    if (OutcomeChanged(OUTCOME_NULL_ARGUMENT)) {
      LOG_ERROR("PORT", "PortTextTransform: null argument (dc=%p source=%p out=%p)",
                static_cast<const void*>(dc), static_cast<const void*>(source),
                static_cast<void*>(out));
    }
    return;
  }
  if (capacity <= 0) {
    if (OutcomeChanged(OUTCOME_NO_ROOM)) {
      LOG_ERROR("PORT", "PortTextTransform: capacity %d leaves no room", capacity);
    }
    return;
  }

  PortTextDirectionFn direction = s_direction.load(std::memory_order_acquire);
  PortTextDirection dir = PORT_TEXT_LEFT_TO_RIGHT;
  Outcome outcome = OUTCOME_OK;
  if (direction != nullptr) {
    dir = direction(dc);
  } else {
    outcome = OUTCOME_NO_DIRECTION;
  }
  if (dir == PORT_TEXT_NO_FONT) {
    if (OutcomeChanged(OUTCOME_NO_FONT)) {
      LOG_ERROR("PORT", "PortTextTransform: context %p has no font",
                static_cast<const void*>(dc));
    }
    return;
  }

  const int32_t length = MeasureUnits(source);
  bool cut = false;
  PortTextShapeFn shape = s_shape.load(std::memory_order_acquire);
  if (dir == PORT_TEXT_RIGHT_TO_LEFT && shape != nullptr) {
    const int32_t written = shape(source, length, out, capacity);
    // The shaper leaves out the 0 when the text fills the buffer; a cut text still
    // ends in one.
    if (written >= capacity) {
      out[capacity - 1] = 0;
      cut = true;
    }
  } else {
    if (dir == PORT_TEXT_RIGHT_TO_LEFT) {
      outcome = OUTCOME_NO_SHAPER;
    }
    cut = CopyText(source, length, out, capacity);
  }
  if (cut && outcome == OUTCOME_OK) {
    outcome = OUTCOME_CUT;
  }

  if (OutcomeChanged(outcome)) {
    switch (outcome) {
      case OUTCOME_NO_DIRECTION:
        LOG_WARNING("PORT", "PortTextTransform: no font direction registered, text copied");
        break;
      case OUTCOME_NO_SHAPER:
        LOG_WARNING("PORT", "PortTextTransform: no shaper registered, right-to-left text copied");
        break;
      case OUTCOME_CUT:
        LOG_WARNING("PORT", "PortTextTransform: text of %d units cut to capacity %d", length,
                    capacity);
        break;
      default:
        break;
    }
  }
}
