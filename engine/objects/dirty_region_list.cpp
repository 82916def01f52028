#include "engine/objects/dirty_region_list.h"

#include <cstdint>

#include "common/log.h"
#include "engine/graphics/gfx_rect.h"

// Areas are compared in 64 bits, recomputed from the rectangles: a full 16-bit
// rectangle has 2^32 pixels, which wraps the stored u32 and would make a huge
// bounding rectangle look like the cheapest merge.

namespace {

constexpr uint32_t kScratch = DIRTY_LIST_CAPACITY;

int64_t Area(const Rect& r) {
  int64_t width = int64_t{r.right} - r.left + 1;
  int64_t height = int64_t{r.bottom} - r.top + 1;
  if (width < 0) {
    width = 0;
  }
  if (height < 0) {
    height = 0;
  }
  return width * height;
}

// The stored area is the one the wire carries: the 64-bit area cut to 32 bits.
uint32_t StoredArea(const Rect& r) {
  return static_cast<uint32_t>(Area(r));
}

// A merged rectangle is foreground-only only when both parts were.
uint32_t MergedKind(uint32_t a, uint32_t b) {
  return a == DIRTY_KIND_FOREGROUND && b == DIRTY_KIND_FOREGROUND ? DIRTY_KIND_FOREGROUND
                                                                  : DIRTY_KIND_FULL;
}

int64_t Growth(const DirtyRegionList& list, uint32_t i, uint32_t j, Rect* bound) {
  RectUnion(&list.rects[i], &list.rects[j], bound);
  return Area(*bound) - (Area(list.rects[i]) + Area(list.rects[j]));
}

void Merge(DirtyRegionList& list, uint32_t i, uint32_t j, const Rect& bound) {
  list.rects[i] = bound;
  list.areas[i] = StoredArea(bound);
  list.kinds[i] = MergedKind(list.kinds[i], list.kinds[j]);
}

void MoveSlot(DirtyRegionList& list, uint32_t from, uint32_t to) {
  list.rects[to] = list.rects[from];
  list.areas[to] = list.areas[from];
  list.kinds[to] = list.kinds[from];
}

// A count above the capacity can only come from a damaged record; the slots past it
// do not exist.
uint32_t BoundedCount(DirtyRegionList& list, const char* caller) {
  if (list.count > DIRTY_LIST_CAPACITY) {
    LOG_ERROR("ENGINE", "%s: list=%p count=%u taken as %u", caller,
              static_cast<const void*>(&list), list.count, DIRTY_LIST_CAPACITY);
    list.count = DIRTY_LIST_CAPACITY;
  }
  return list.count;
}

}  // namespace

void DirtyRegionList_Clear(DirtyRegionList* list) {
  if (list == nullptr) {
    LOG_ERROR("ENGINE", "DirtyRegionList_Clear: list=null");
    return;
  }
  list->count = 0;
}

void DirtyRegionList_Add(DirtyRegionList* list, const Rect* rect, uint32_t kind) {
  if (list == nullptr || rect == nullptr) {
    LOG_ERROR("ENGINE", "DirtyRegionList_Add: list=%p rect=%p", static_cast<void*>(list),
              static_cast<const void*>(rect));
    return;
  }
  const uint32_t n = BoundedCount(*list, "DirtyRegionList_Add");
  list->rects[n] = *rect;
  list->areas[n] = StoredArea(*rect);
  list->kinds[n] = kind;
  if (n < DIRTY_LIST_CAPACITY) {
    list->count = n + 1;
    return;
  }
  // Six rectangles: merge the pair whose bounding rectangle grows least; on a tie
  // the first pair in (i, j) order stays.
  int64_t best = INT64_MAX;
  uint32_t bestI = 0;
  uint32_t bestJ = 0;
  Rect bestBound;
  for (uint32_t i = 0; i < kScratch; ++i) {
    for (uint32_t j = i + 1; j <= kScratch; ++j) {
      Rect bound;
      const int64_t growth = Growth(*list, i, j, &bound);
      if (growth < best) {
        best = growth;
        bestI = i;
        bestJ = j;
        bestBound = bound;
      }
    }
  }
  Merge(*list, bestI, bestJ, bestBound);
  if (bestJ != kScratch) {
    MoveSlot(*list, kScratch, bestJ);
  }
  list->count = DIRTY_LIST_CAPACITY;
}

void DirtyRegionList_Optimise(DirtyRegionList* list) {
  if (list == nullptr) {
    LOG_ERROR("ENGINE", "DirtyRegionList_Optimise: list=null");
    return;
  }
  uint32_t n = BoundedCount(*list, "DirtyRegionList_Optimise");
  for (uint32_t i = 0; i + 1 < n; ++i) {
    uint32_t j = i + 1;
    while (j < n) {
      Rect bound;
      if (Growth(*list, i, j, &bound) <= 0) {
        Merge(*list, i, j, bound);
        if (j != n - 1) {
          MoveSlot(*list, n - 1, j);
        }
        --n;  // slot j now holds the former last rectangle: test it again
      } else {
        ++j;
      }
    }
  }
  list->count = n;
}

uint32_t DirtyRegionList_GetCount(const DirtyRegionList* list) {
  if (list == nullptr) {
    LOG_ERROR("ENGINE", "DirtyRegionList_GetCount: list=null");
    return 0;
  }
  // Callers index the arrays up to the count: never answer past them.
  return list->count > DIRTY_LIST_CAPACITY ? DIRTY_LIST_CAPACITY : list->count;
}

Rect* DirtyRegionList_GetRects(DirtyRegionList* list) {
  if (list == nullptr) {
    LOG_ERROR("ENGINE", "DirtyRegionList_GetRects: list=null");
    return nullptr;
  }
  return list->rects;
}

uint32_t* DirtyRegionList_GetKinds(DirtyRegionList* list) {
  if (list == nullptr) {
    LOG_ERROR("ENGINE", "DirtyRegionList_GetKinds: list=null");
    return nullptr;
  }
  return list->kinds;
}

void DirtyRegionList_Copy(const DirtyRegionList* source, DirtyRegionList* destination) {
  if (source == nullptr || destination == nullptr) {
    LOG_ERROR("ENGINE", "DirtyRegionList_Copy: source=%p destination=%p",
              static_cast<const void*>(source), static_cast<void*>(destination));
    return;
  }
  *destination = *source;
  BoundedCount(*destination, "DirtyRegionList_Copy");
}
