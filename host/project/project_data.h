// The project's data as the screens and the application read it: the screen records,
// the child tables, the demonstration tables of screens 0 and 1, and the project's
// resource tables (images, palette, layers, borders, fonts, strings, number bitmaps)
// behind the engine's table interface. Everything here is generated from the readable
// sources in host/project/data/ by tools/projectgen into project_tables.cpp; never
// edit that file by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/objects/container_base.h"
#include "engine/objects/obj_codes.h"
#include "engine/port/port_project.h"

struct ZCommPageNode;

// The pixel format the project's pictures are stored in, which the screen must have
// for them to show their colours.
constexpr char PROJECT_COLOR_FORMAT[] = "RGB565";

// Screens of the project and their type codes.
constexpr uint16_t PROJECT_SCREEN_COUNT = 3;
constexpr uint16_t TYPE_PROJECT_SCREEN0 = 0x6000;
constexpr uint16_t TYPE_PROJECT_SCREEN1 = 0x6001;
constexpr uint16_t TYPE_PROJECT_SCREEN2 = 0x6002;

// Children per screen (the child tables hold one entry more: entry 0 holds nothing).
constexpr size_t PROJECT_SCREEN0_CHILDREN = 35;
constexpr size_t PROJECT_SCREEN1_CHILDREN = 20;
constexpr size_t PROJECT_SCREEN2_CHILDREN = 3;

// One entry of a child table: the child's object record (the record of its class,
// beginning with the head). The four further words are zero and never read.
struct ProjectChildEntry {
  const ObjectRecordHeader* record = nullptr;
  uintptr_t unused[4] = {};
};

// The screen record of screen 0 to 2; null for any other number.
const ContainerRecord* ProjectScreenRecord(uint16_t screenNumber);

// The child table of a screen: count + 1 entries (entry 0 empty); *count (when not
// null) gets the number of children (PROJECT_SCREENn_CHILDREN), the table holding one
// entry more. Null for an unknown screen.
const ProjectChildEntry* ProjectChildTable(uint16_t screenNumber, size_t* count);

// Screen 0's step table: one cycle of the demonstration.
struct ProjectStep {
  uint16_t barValue = 0;      // a: even, 8..36
  uint16_t displayValue = 0;  // b: 0..63
  uint16_t state = 0;         // c: lamp 28's state, 0..3 (low byte used)
  uint16_t visibleD = 0;      // d: lamp 30 visible (low byte used)
  uint16_t visibleE = 0;      // e: lamp 18 visible (low byte used)
};
constexpr size_t PROJECT_STEP_COUNT = 599;
extern const ProjectStep kProjectSteps[PROJECT_STEP_COUNT];

// Screen 1's position tables of polygons 51 and 52.
constexpr size_t PROJECT_POSITION_COUNT = 30;
extern const int16_t kProjectPolygon51X[PROJECT_POSITION_COUNT];
extern const int16_t kProjectPolygon52X[PROJECT_POSITION_COUNT];
extern const int16_t kProjectPolygonY[PROJECT_POSITION_COUNT];

// The project's resource tables as the engine reads them (install with
// PortSetProjectTables).
ProjectTables& ProjectCompiledTables();

// The remote GUI's root page table: the three screens in page order (page i at index
// i - 1, its record's id i), each a page node of kind 0x100 whose children are the
// screen's child-table records as leaf nodes of kind 0x100. *count (when not null) gets
// PROJECT_SCREEN_COUNT.
const ZCommPageNode* ProjectRootPages(uint16_t* count);
