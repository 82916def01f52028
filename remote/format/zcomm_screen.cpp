/*
 * Converts between the screen ids packets carry and the screen numbers people read and type.
 */
#include "remote/format/zcomm_screen.h"

std::string ZCommScreenText(uint16_t screenId) {
  const int32_t number = ZCommScreenNumber(screenId);
  return number < 0 ? "none" : std::to_string(number);
}

bool ZCommScreenIdFromText(const std::string& text, uint16_t* screenId) {
  if (text.empty() || text.size() > 5) return false;
  int64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  // Five digits keep number below 100000, so anything from 65535 up is refused here.
  if (number > ZCOMM_SCREEN_NUMBER_MAX) return false;
  *screenId = ZCommScreenId(number);
  return true;
}
