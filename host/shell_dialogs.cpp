#include "host/shell_dialogs.h"

#include "common/log.h"
#include "host/shell_resources.h"

namespace {

desktop::ControlKind KindOf(ResControl::Kind kind) {
  switch (kind) {
    case ResControl::Kind::Combo: return desktop::ControlKind::Combo;
    case ResControl::Kind::Edit: return desktop::ControlKind::Edit;
    case ResControl::Kind::Radio: return desktop::ControlKind::Radio;
    case ResControl::Kind::UpDown: return desktop::ControlKind::UpDown;
    case ResControl::Kind::Button: return desktop::ControlKind::Button;
    case ResControl::Kind::Label: break;
  }
  return desktop::ControlKind::Label;
}

}  // namespace

int ShellDialogBox(uint16_t resourceId, ShellDialogProc proc) {
  const ResDialog* res = ShellGetResourceDialog(resourceId);
  if (res == nullptr) {
    LOG_WARNING("SHELL", "ShellDialogBox: no dialog %u in the resource library", resourceId);
    return -1;
  }
  desktop::DialogSpec spec;
  spec.id = res->id;
  spec.title = res->title;
  for (const ResControl& c : res->controls) {
    desktop::ControlSpec s;
    s.kind = KindOf(c.kind);
    s.id = c.id;
    s.text = c.text;
    s.limit = c.limit;
    s.buddy = c.buddy;
    s.min = c.min;
    s.max = c.max;
    spec.controls.push_back(s);
  }
  return desktop::DialogRun(spec, proc);
}

int ShellMessageBox(const desktop::Dialog* owner, uint16_t stringId) {
  const std::string* text = ShellGetResourceString(stringId);
  if (text == nullptr) {
    LOG_WARNING("SHELL", "ShellMessageBox: no string %u in the resource library", stringId);
    return 0;
  }
  return desktop::MessageBox(owner, "MIRVELT3", *text, desktop::MessageIcon::Warning);
}

// Stand-ins until the procedures land: each dialog is only cancelled.
#define SHELL_DIALOG_STUB(name)                                                        \
  int name(desktop::Dialog& dialog, desktop::DialogMessage message, uint16_t control, \
           desktop::DialogNotify) {                                                    \
    if (message == desktop::DialogMessage::Command && control == desktop::DIALOG_CANCEL) \
      dialog.End(desktop::DIALOG_CANCEL);                                              \
    return 0;                                                                          \
  }
SHELL_DIALOG_STUB(ShellPanelDialogProc)
SHELL_DIALOG_STUB(ShellOpenWindowDialogProc)
SHELL_DIALOG_STUB(ShellCloseWindowDialogProc)
SHELL_DIALOG_STUB(ShellAnimationDialogProc)
SHELL_DIALOG_STUB(ShellCaptureDialogProc)
SHELL_DIALOG_STUB(ShellZoomDialogProc)
SHELL_DIALOG_STUB(ShellScenarioDialogProc)
SHELL_DIALOG_STUB(ShellLocaleDialogProc)
