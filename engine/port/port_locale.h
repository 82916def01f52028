// Locale, the dynamic-image table and the project counters.
#pragma once

#include <cstdint>

#include "engine/port/port_project.h"
#include "engine/port/port_types.h"

uint16_t PortSetLocale(uint8_t index);
uint8_t PortGetLocale();
uint16_t PortTakeLocaleChanged();

constexpr uint16_t DYNAMIC_IMAGE_MAX = 100;

void DynamicImageInit();
uint16_t DynamicImageRegister(ImageRef ref);
void DynamicImageRemove(uint16_t n);
ImageRef DynamicImageGet(uint16_t n);
void DynamicImageSetChanged(uint16_t n, uint8_t flag);
uint8_t DynamicImageIsChanged(uint16_t n);
uint16_t DynamicImageCount();

// The table the DynamicImage functions work on. The port keeps one of its own (100
// entries, made by DynamicImageInit); guiclient installs its run-time table instead,
// which its host fills and whose count stays 0 until the first dynamic images arrive.
// Entry 0 holds no image; its flag says that some entry changed.
struct DynamicImageEntry {
  uint8_t changed = 0;
  ImageRecord* record = nullptr;
};
struct DynamicImageTable {
  DynamicImageEntry* entries = nullptr;  // count + 1 entries, or null with count 0
  uint16_t count = 0;
};
// Null goes back to the port's own table. The table must outlive its use;
// DynamicImageInit leaves an installed one as it is.
void PortSetDynamicImageTable(DynamicImageTable* table);

// The project's counters, from the program's ProjectTables (port_project.h).
uint8_t LocaleDataCount();
uint32_t FontDataCount();
uint32_t StringDataCount();
uint32_t ImageDataCount();
uint32_t PaletteDataCount();
uint32_t BorderDataPartCount(uint16_t group);
int16_t LayerDataCount();
int16_t NumBmpDataCount();

// 0 in guihost; the client's reader stores the received count.
uint32_t ChangePaletteDataCount();
void ChangePaletteDataCountSet(uint32_t count);

// Back to the state before start-up, the empty tables included (tests).
void PortLocaleResetForTesting();
