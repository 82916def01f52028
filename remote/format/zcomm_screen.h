// Screens as people read and type them, and as the GUI object packets carry them.
//
// A packet's base names the shown screen by its root page's id: the root pages in page
// order have the ids 1, 2, ... (remote/server/zmakedata.h), and 0 is none. guihost's
// scripts, the README and every tool's and benchmark's texts number the screens from 0 in
// the same order: the demo project's screen n (host/project/data/screens.txt) is root page
// n + 1. The packets keep their ids; a tool converts where it prints a screen or is told
// one.
#pragma once

#include <cstdint>
#include <string>

// The number of the screen a base's screen id names; -1 for none (id 0).
constexpr int32_t ZCommScreenNumber(uint16_t screenId) {
  return screenId == 0 ? -1 : static_cast<int32_t>(screenId) - 1;
}

// The largest screen number a screen id can name.
constexpr uint16_t ZCOMM_SCREEN_NUMBER_MAX = 0xFFFE;

// The screen id of screen 'number' (0 to ZCOMM_SCREEN_NUMBER_MAX); 0 (none) for any other.
constexpr uint16_t ZCommScreenId(int64_t number) {
  return number < 0 || number > ZCOMM_SCREEN_NUMBER_MAX ? 0 : static_cast<uint16_t>(number + 1);
}

// A screen id as people read it: its screen number ("0" for id 1), "none" for id 0.
std::string ZCommScreenText(uint16_t screenId);

// A screen number as people type it (decimal digits only, 0 to ZCOMM_SCREEN_NUMBER_MAX):
// true and its screen id in *screenId; false, *screenId untouched, for anything else.
bool ZCommScreenIdFromText(const std::string& text, uint16_t* screenId);
