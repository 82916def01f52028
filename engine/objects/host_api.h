// The host's controls of the running GUI: the shell's dialogs and menu commands and the
// controller plug-in call these plain functions on the main thread, between engine
// messages. Each reaches the engine through the application object and answers 0,
// touching nothing, while there is none (the plug-in and its callbacks outlive an
// engine session).
//
// A window index names the pop-up window whose frame has the id index + 1 in the
// application's pop-up stack; index + 1 is counted in 32 bits, so 0xFFFF names none.
// The animation controls act on contents that are AnimatedContent and need the
// application's AnimationTiming to resume a paused one; other objects are never read.
#pragma once

#include <cstdint>

class GuiObject;

// The application's OpenScreen and OpenPopup.
uint16_t GuiHostApi_OpenScreen(uint16_t screenId);
uint16_t GuiHostApi_OpenPopup(uint16_t popupId);

// 1 when the current screen's id is screenId itself.
uint32_t GuiHostApi_IsCurrentScreen(uint16_t screenId);

// Asks the window's content to close and answers 1 at once; the window goes when the
// queue has carried the request. 0 without such a window or content.
uint32_t GuiHostApi_ClosePopup(uint16_t windowIndex);
uint32_t GuiHostApi_PopupExists(uint16_t windowIndex);

// Switches the language and redraws everything; 0 for an index not below the project's
// locale count, nothing redrawn.
uint16_t GuiHostApi_SetLocale(uint8_t localeIndex);
uint16_t GuiHostApi_GetLocale();

// Posts MSG_SCENARIO_EVENT to the application with p2 = event. Targeted (non-zero
// flag): p1 is the current screen or the topmost open window's content whose id is
// index + 1, and nothing is posted when there is none. Untargeted: p1 = 0, posted
// whenever there is a current screen. 1 posted, 0 not. The plug-in's callback.
uint32_t GuiHostApi_PostScenarioEvent(uint16_t index, uint16_t event, uint16_t targeted);

// Playing: pause. Paused: resume and run one animation tick in timing mode 1.
uint32_t GuiHostApi_TogglePauseAnimations(GuiObject* content);
// Paused: one frame forward, paused again. Stopped: start, paused at the first frame.
uint32_t GuiHostApi_StepAnimations(GuiObject* content);

// Pause, stop and select the set on the current screen when its id is screenId, or on
// the window's content.
uint32_t GuiHostApi_SelectAnimationSetOnScreen(uint16_t screenId, uint16_t set);
uint32_t GuiHostApi_SelectAnimationSetInPopup(uint16_t windowIndex, uint16_t set);

// The current screen, then every open window's content from the top of the stack
// down; contents that do not animate are skipped. 1 with an application.
uint32_t GuiHostApi_TogglePauseAllAnimations();
uint32_t GuiHostApi_StepAllAnimations();
uint32_t GuiHostApi_StopAllAnimations();
uint32_t GuiHostApi_PlayAllAnimations();
