// Locale, the dynamic-image table and the project counters.
#pragma once

#include <cstdint>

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

// The project's counters. The program installs the provider of its project tables
// (compiled in, or received from a host); without one every count is 0 but the
// locale count, which is 1.
struct ProjectCounters {
  virtual ~ProjectCounters() = default;
  virtual uint8_t LocaleCount() const = 0;
  virtual uint32_t FontCount() const = 0;
  virtual uint32_t StringCount() const = 0;
  virtual uint32_t ImageCount() const = 0;
  virtual uint32_t PaletteCount() const = 0;
  virtual uint32_t BorderPartCount(uint16_t group) const = 0;
  virtual int16_t LayerCount() const = 0;
  virtual int16_t NumBmpCount() const = 0;
};

// Null goes back to the empty default.
void PortSetProjectCounters(const ProjectCounters* counters);

uint8_t LocaleDataCount();
uint32_t FontDataCount();
uint32_t StringDataCount();
uint32_t ImageDataCount();
uint32_t PaletteDataCount();
uint32_t BorderDataPartCount(uint16_t group);
int16_t LayerDataCount();
int16_t NumBmpDataCount();

// A port variable: 0 in guihost; the client's reader stores the received count.
uint32_t ChangePaletteDataCount();
void ChangePaletteDataCountSet(uint32_t count);

// Back to the state before start-up (tests).
void PortLocaleResetForTesting();
