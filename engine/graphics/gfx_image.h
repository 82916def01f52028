// Drawing of project images: run-length or raw pixels, palette indexes, colour keys
// and alpha channels (the record is engine/port/port_image.h). Images are never
// scaled; only palettes and key colours are converted.
#pragma once

#include <cstdint>

#include "engine/port/port_image.h"
#include "engine/port/port_types.h"

struct DrawContext;

// Draws the image at logical (x, y), cropped to width x height (below 1: its own
// size) and to the clip. Resolves external types (service 50), asks the image cache
// for records flagged IMAGE_FLAG_CACHED (service 142) and releases types 5-8 and
// 14-17 afterwards (service 51); imageKey goes to those services.
void DrawImage(DrawContext* dc, ImageRef image, uint16_t x, uint16_t y, uint16_t width,
               uint16_t height, uint16_t imageKey);

// DrawImage of the project image id, with the id as the image key.
void DrawImageById(DrawContext* dc, uint16_t id, uint16_t x, uint16_t y, uint16_t width,
                   uint16_t height);

// Draws the record from data: offered to the surface's DrawImageRect slot first,
// decoded through the pixel slots otherwise. 1 when drawn or nothing is visible; 0
// for null data, a bad or unhandled record, or no palette memory.
uint16_t BlitImage(DrawContext* dc, const ImageRecord* image, const uint8_t* data, uint16_t x,
                   uint16_t y, int16_t width, int16_t height);

// Checks a record made or received at run time, once, as drawing would, and keeps the
// verdict with it (ImageRecord::check): its draws then trust it while the record's
// fields stay as they were. false for a damaged record, which is logged and never
// drawn. Whoever replaces a record's bytes in place checks it again.
bool ImageCheckRecord(ImageRecord* image);

// The check passes walked so far, by draws and by ImageCheckRecord (tests).
uint64_t ImageCheckWalksForTesting();

// Service 142 with the three arguments, or null when it is not bound.
ImageRef ImageCacheLookup(uint16_t imageKey, ImageRef image, uint32_t* out);

// The colours converted to native values (colour mode 1 with masks valid), else
// copied, in a new array from memory pool 1 that the caller frees there; null when
// there is nothing to convert or the pool is exhausted.
uint32_t* ImagePaletteToNative(DrawContext* dc, uint16_t count, const uint32_t* colours);
