/*
 * Converters for the system object, the containers, window frames, panel holders and figures. Each
 * ignores its int32_t, object and cursor arguments and returns ZCOMM_ERR_UNKNOWN_TYPE, so a caller
 * treats each of these types as one without object codec. No byte passes through the cursor.
 */
#include "source/zcomminterface/server/zbinary_object.h"

#include "source/zcomminterface/server/zcomm_result.h"

// Not carried yet: every type here answers as one without object codec.
int32_t ZBinaryStackContainer(int32_t, ContainerBase *, ZBinaryCursor *) {
  // The ContainerBase and ScrollContainer variants of the stack container give the same answer, so
  // choosing between them changes nothing.
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryStackContainerEx(int32_t, ScrollContainer *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryGuiSystem(int32_t, GuiSystem *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryContainer(int32_t, ContainerBase *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryScrollContainer(int32_t, ScrollContainer *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryWindowFrame(int32_t, WindowFrame *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryPanelHolder(int32_t, PanelHolder *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
// The figure base and every figure shape return the same code; no figure data is read.
int32_t ZBinaryFigure(int32_t, FigureBase *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryPieFigure(int32_t, PieFigure *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryRoundRectFigure(int32_t, RoundRectFigure *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryPolygonFigure(int32_t, PolygonFigure *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryLineFigure(int32_t, LineFigure *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryPolylineFigure(int32_t, PolylineFigure *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t ZBinaryArcFigure(int32_t, ArcFigure *, ZBinaryCursor *) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
