// The controller plug-in and the sibling panel program: two outside components the
// shell reaches on demand (menu commands 40028 and 40017).
//
// The plug-in is "HalvaneTool.dll" in the program folder, an ELF shared object. Its
// export ShowHalvane gets the frame (an opaque handle) and five callbacks, in this
// order (host write, host read, scenario event, type size, closed), and answers its dialog (also opaque: it only marks an open dialog; the shared
// FLTK delivers its events). Libraries are never unloaded: the plug-in may have left
// callbacks or windows behind.
//
// The sibling is "<folder>/Tovrix.exe", the folder being TovrixPath in section
// "SOFTWARE\OVK\MIRVELT3\Info" of "registry.ini" in the program folder. It is started
// without a shell and without PATH search, with only descriptors 0 to 2, and told
// where "WPXMenu.ini" is. Its process ids are listed in start order (0 for a failed
// start); finished ones are reaped, none is ever signalled.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

extern "C" {
using HalvaneHostWriteFn = uint16_t (*)(uint16_t index, const void* data, uint32_t length,
                                        uint16_t post);
using HalvaneHostReadFn = uint16_t (*)(uint16_t index, void* buffer, uint32_t length);
using HalvanePostEventFn = uint32_t (*)(uint16_t index, uint16_t event, uint16_t targeted);
using HalvaneTypeSizeFn = uint32_t (*)(const char16_t* typeName, uint32_t* size);
using HalvaneClosedFn = void (*)();
// The plug-in's export "ShowHalvane".
using ShowHalvaneFn = void* (*)(void* frame, HalvaneHostWriteFn hostWrite,
                                HalvaneHostReadFn hostRead, HalvanePostEventFn postEvent,
                                HalvaneTypeSizeFn typeSize, HalvaneClosedFn closed);

// 1 with *size set for "INT" and "INT*" (4), "ZTCHAR" (2) and "ZTCHAR*" (4), compared
// exactly; 0 for other names or a null argument, *size untouched. The pointer sizes
// are the plug-in's layout contract, not this machine's.
uint32_t ProjectGetTypeSize(const char16_t* typeName, uint32_t* size);

// The plug-in's dialog has closed.
void ShellOnHalvaneClosed();

// The callbacks handed to the plug-in for VariableTable_HostWrite,
// VariableTable_HostRead and GuiHostApi_PostScenarioEvent: each makes its call under
// the GUI resource mutex (ShellGuiLock), as the plug-in calls from its dialog's events.
uint16_t ShellHalvaneHostWrite(uint16_t index, const void* data, uint32_t length, uint16_t post);
uint16_t ShellHalvaneHostRead(uint16_t index, void* buffer, uint32_t length);
uint32_t ShellHalvanePostScenarioEvent(uint16_t index, uint16_t event, uint16_t targeted);
}

// Command 40028: loads the plug-in and calls ShowHalvane; its answer replaces the kept
// dialog. Without the library or the export nothing changes (logged). Returns the
// dialog the plug-in answered, or null.
void* ShellShowHalvane(void* frame);
// The plug-in's open dialog, or null.
void* ShellGetHalvaneDialog();

// Command 40017: 1 when the sibling was started, 0 when not (no registry value, a
// folder that is not absolute, no regular executable file, or a failed spawn); its id,
// or 0, is appended to the list either way. Finished siblings are reaped first.
int ShellLaunchTovrix();
// The ids of started siblings, in start order.
const std::vector<pid_t>& ShellGetSiblingIds();
// Reaps listed siblings that have finished, never waiting; the number still running.
int ShellReapSiblings();

// Forgets the dialog, the library and the id list (a new session, tests); nothing is
// unloaded or signalled.
void ShellResetSiblingsForTesting();
