// Run-time images a part owns: an image taken out of the dynamic-image table lives in a
// heap cell of the part's (ZMemAlloc) holding the image record's pointer; the cell and
// the record it points to are one heap block each (as the remote client makes them).
#pragma once

#include "engine/port/port_types.h"

// A new owned cell holding what the table entry holds, or null when the heap is
// exhausted. The caller takes the entry out of the table.
ImageRef PartImage_NewOwnedCell(ImageRef entry);

// Frees an owned cell and the image record it points to; null does nothing.
void PartImage_FreeOwnedCell(ImageRef cell);
