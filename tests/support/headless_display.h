// The display of an engine test without a window: the layers of a width x height
// RGB565 screen without alpha planes, and the project tables the test gives.
#pragma once

class ProjectTables;

namespace testsupport {

// True when the layers exist; StopHeadlessDisplay undoes both.
bool StartHeadlessDisplay(int width, int height, ProjectTables* tables);
void StopHeadlessDisplay();

}  // namespace testsupport
