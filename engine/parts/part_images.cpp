/*
 * Creates and frees owned image cells: a heap block holding a record pointer, freed along with
 * that record.
 */
#include "engine/parts/part_images.h"

#include "common/zmem.h"

ImageRef PartImage_NewOwnedCell(ImageRef entry) {
  auto* cell = static_cast<ImageRecord**>(ZMemAlloc(sizeof(ImageRecord*)));
  if (cell != nullptr) {
    *cell = *entry;
  }
  return cell;
}

void PartImage_FreeOwnedCell(ImageRef cell) {
  if (cell == nullptr) {
    return;
  }
  ZMemFree(*cell);
  ZMemFree(const_cast<ImageRecord**>(cell));
}
