// Modal dialogs and message boxes.
//
// A dialog is described by a DialogSpec (controls by id, in order) and driven by one
// procedure, as the program's dialog procedures expect: an Init message once the
// controls exist, then a Command message for every button or radio click and every
// combo selection change the user makes. The procedure reads and sets the controls
// through Dialog, and ends the dialog with End(result). The Dialog object is the
// state of the controls in both backends: a real window only shows it and turns what
// the user does into the User* calls.
//
// Headless, nothing is shown: an answerer (the script's or a test's) acts as the user
// once the dialog is initialised; a dialog still open after it is cancelled (button 2),
// and then, if still open, ended with 2. Message boxes are recorded in both backends.
//
// Texts are UTF-8; limits count characters (code points). Main thread only; a dialog
// runs only from the main loop's own pump (a menu command), never inside a paint pass.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace desktop {

enum class ControlKind { Combo, Edit, Radio, UpDown, Button, Label };

struct ControlSpec {
  ControlKind kind = ControlKind::Label;
  uint16_t id = 0;     // 0 for a label
  std::string text;    // radio, button, label
  int32_t limit = 0;   // combo, edit: text limit (0: none)
  uint16_t buddy = 0;  // up-down: the edit it steps
  int32_t min = 0;     // up-down range
  int32_t max = 0;
};

struct DialogSpec {
  uint16_t id = 0;     // the resource id, for logs and records
  std::string title;
  std::vector<ControlSpec> controls;
};

// Button ids with a fixed meaning.
constexpr uint16_t DIALOG_OK = 1;
constexpr uint16_t DIALOG_CANCEL = 2;

enum class DialogMessage { Init, Command };
enum class DialogNotify { None, Clicked, SelectionChanged };

class Dialog;

// The dialog procedure: Init (control 0), and Command with the control and what
// happened to it. Its answer to Init is kept (Dialog::InitResult); to Command it is
// the procedure's own business.
using DialogProc =
    std::function<int(Dialog& dialog, DialogMessage message, uint16_t control, DialogNotify notify)>;

class Dialog {
 public:
  Dialog(const DialogSpec& spec, DialogProc proc);

  const DialogSpec& Spec() const { return spec_; }
  // The control described with this id, or null.
  const ControlSpec* Find(uint16_t id) const;

  // ---- Combo boxes (drop-down lists). Calls on another kind of control, or an index
  // out of range, do nothing and answer -1 / false / empty / 0.
  void ComboClear(uint16_t id);
  // Appends an item with item value 0; its index, or -1.
  int ComboAdd(uint16_t id, const std::string& text);
  bool ComboSetItemValue(uint16_t id, int index, int64_t value);
  int64_t ComboItemValue(uint16_t id, int index) const;  // -1 for a bad index
  int ComboCount(uint16_t id) const;
  std::string ComboItemText(uint16_t id, int index) const;
  // Selects an item (-1: none) without a notice, as a program does.
  bool ComboSelect(uint16_t id, int index);
  int ComboSelection(uint16_t id) const;  // -1: none

  // Text limit of a combo or an edit; texts set by the user are cut to it.
  void SetTextLimit(uint16_t id, int32_t limit);
  int32_t TextLimit(uint16_t id) const;

  // ---- Edits (and the text of any control: the selected item's text for a combo).
  void SetText(uint16_t id, const std::string& text);  // the program's: not cut
  std::string Text(uint16_t id) const;

  // ---- Radio buttons (all of a dialog form one group).
  // Checking one unchecks the others.
  void CheckRadio(uint16_t id, bool checked);
  bool IsChecked(uint16_t id) const;

  // ---- Up-down controls.
  void SetRange(uint16_t id, int32_t min, int32_t max);
  bool Range(uint16_t id, int32_t* min, int32_t* max) const;

  // ---- Any control.
  void Enable(uint16_t id, bool enabled);
  bool IsEnabled(uint16_t id) const;  // false for an unknown id
  void SetFocus(uint16_t id);
  uint16_t Focus() const;  // 0: none

  // Ends the modal loop with this result (the first End counts).
  void End(int result);
  bool Ended() const { return ended_; }
  int Result() const { return result_; }
  int InitResult() const { return initResult_; }

  // Bumped by every change of a control's state or the end: a window shows the
  // state again when it moved.
  uint64_t Revision() const { return revision_; }

  // ---- What the user does. Each acts only on an existing, enabled control of the
  // right kind (false otherwise, nothing happens) and then runs the procedure as the
  // window would; none acts once the dialog has ended.
  // Chooses an item of a combo: the selection, then Command SelectionChanged.
  bool UserSelect(uint16_t combo, int index);
  // Types a text into an edit (replacing it), cut to its limit; no notice.
  bool UserType(uint16_t edit, const std::string& text);
  // Clicks a button (Command Clicked) or a radio (checked first, then Clicked).
  bool UserClick(uint16_t id);
  // Steps an up-down: its buddy's number moves by steps within the range (a text that
  // is not a number counts as the range's minimum); no notice.
  bool UserStep(uint16_t updown, int32_t steps);

  // Runs the Init message (the backends call it once the controls exist).
  void RunInit();

 private:
  struct State {
    std::string text;
    std::vector<std::string> items;
    std::vector<int64_t> values;
    int selection = -1;
    int32_t limit = 0;
    bool checked = false;
    bool enabled = true;
    int32_t min = 0;
    int32_t max = 0;
  };
  State* Get(uint16_t id, ControlKind kind);
  const State* Get(uint16_t id, ControlKind kind) const;
  State* GetAny(uint16_t id);
  const State* GetAny(uint16_t id) const;
  void Changed() { ++revision_; }

  DialogSpec spec_;
  DialogProc proc_;
  std::map<uint16_t, State> states_;
  uint16_t focus_ = 0;
  bool ended_ = false;
  int result_ = 0;
  int initResult_ = 0;
  uint64_t revision_ = 1;
};

// Runs a modal dialog over the frame (or over the panel without one): Init, then the
// user's actions until End. Returns the result, or -1 (logged) when it cannot be shown
// (no desktop, no window to own it). A second dialog while one runs is refused (-1).
int DialogRun(const DialogSpec& spec, DialogProc proc);
// True while a dialog runs.
bool DialogRunning();

// ---- Message boxes ---------------------------------------------------------------

enum class MessageIcon { None, Information, Warning, Error };

struct MessageBoxRecord {
  std::string title;
  std::string text;
  MessageIcon icon = MessageIcon::None;
  uint16_t ownerDialog = 0;  // the owning dialog's resource id; 0: no owner
};

// Shows a modal message box with an OK button over its owner (a running dialog, or
// null for the frame or panel). Logged and recorded in both backends. 1 when shown,
// 0 when it could not be (no desktop; headless: when told to fail).
int MessageBox(const Dialog* owner, const std::string& title, const std::string& text,
               MessageIcon icon);

// The message boxes shown since the last clear (both backends).
const std::vector<MessageBoxRecord>& MessageBoxesShown();
void ClearMessageBoxesShown();

// ---- Headless answers ------------------------------------------------------------

// Acts as the user in each headless dialog, after its Init; empty: the dialog is
// cancelled. Kept until replaced.
using DialogAnswerer = std::function<void(Dialog& dialog)>;
void SetHeadlessDialogAnswerer(DialogAnswerer answerer);
// Headless message boxes answer 0 (not shown) while set; tests of that path.
void SetHeadlessMessageBoxFails(bool fails);

}  // namespace desktop
