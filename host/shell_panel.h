// The shell's panel window as the port sees it.
#pragma once

#include <cstdint>

// Reads the screen settings and creates the panel window; 1 or 0.
int ShellCreatePanelWindow(void* instance);
void ShellDestroyDib();

// Registers the panel window's functions with the port; call before PortStartup.
void ShellRegisterPortHooks();
