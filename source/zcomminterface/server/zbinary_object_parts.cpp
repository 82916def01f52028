/*
 * Converters between control parts and the binary cursor. Each takes an int32_t, a part pointer
 * and a cursor, and ignores all three. Each returns ZCOMM_ERR_UNKNOWN_TYPE, so a caller handles
 * every part here as a type without object codec. No bytes are read from or written to the cursor,
 * and the part is left as it was.
 */
#include "source/zcomminterface/server/zbinary_object.h"

#include "source/zcomminterface/server/zcomm_result.h"

// Not carried yet: every type here answers as one without object codec.
int32_t ZBinaryButtonPart(int32_t, ButtonPart *, ZBinaryCursor *) {
  // The return comes before any use of the cursor, so a failed part leaves the cursor's position
  // unchanged.
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryLampPart(int32_t, LampPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryLabelPart(int32_t, LabelPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryEditBoxPart(int32_t, EditBoxPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryListBoxPart(int32_t, ListBoxPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryCheckBoxPart(int32_t, CheckBoxPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryRadioButtonPart(int32_t, RadioButtonPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinarySpinPart(int32_t, SpinPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryBarGraphPart(int32_t, BarGraphPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryScrollBarPart(int32_t, ScrollBarPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
// The table, text and ticker parts behave like the rest; no function here depends on its
// arguments.
int32_t ZBinaryTablePart(int32_t, TablePart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryTextPart(int32_t, TextPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryImeEditPart(int32_t, ImeEditPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryTickerPart(int32_t, TickerPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryImageTextPart(int32_t, ImageTextPart *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
