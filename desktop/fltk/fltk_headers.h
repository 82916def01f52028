// The one place that includes FLTK and X11 headers. Their inline code does not build
// under our warning flags; as system headers they are left alone, our code is not.
#pragma once
#pragma GCC system_header

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
