// Up to five rectangles to repaint; a sixth is merged at once with the partner whose
// bounding rectangle grows least. Kind 1 repaints everything in a rectangle, kind 2
// only the foreground. A plain value: copying the record copies the list.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

constexpr uint32_t DIRTY_LIST_CAPACITY = 5;

enum : uint32_t {
  DIRTY_KIND_FULL = 1,
  DIRTY_KIND_FOREGROUND = 2,
};

struct DirtyRegionList {
  Rect rects[6] = {};      // slot 5 is scratch while adding
  uint32_t areas[6] = {};  // kept for the wire; comparisons recompute in 64 bits
  uint32_t count = 0;
  uint32_t kinds[6] = {};
};

void DirtyRegionList_Clear(DirtyRegionList* list);
void DirtyRegionList_Add(DirtyRegionList* list, const Rect* rect, uint32_t kind);
void DirtyRegionList_Optimise(DirtyRegionList* list);
uint32_t DirtyRegionList_GetCount(const DirtyRegionList* list);
Rect* DirtyRegionList_GetRects(DirtyRegionList* list);
uint32_t* DirtyRegionList_GetKinds(DirtyRegionList* list);
// Copies the record; a source count above five (a list read from the network) is
// taken as five.
void DirtyRegionList_Copy(const DirtyRegionList* source, DirtyRegionList* destination);
