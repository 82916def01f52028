// The dialog model shared by both backends, and the public dialog and message-box
// calls.
#include "desktop/dialog.h"

#include <cstdlib>
#include <utility>

#include "common/log.h"
#include "common/utf8_cut.h"
#include "desktop/backend.h"

namespace desktop {

namespace {

// Main thread only.
bool g_running = false;
// This holds every message box that was shown, in order; only ClearMessageBoxesShown empties it.
std::vector<MessageBoxRecord> g_boxes;
// The answerer is used only on backends that take injected input. It is called once per dialog,
// after Init, while the dialog is still open.
DialogAnswerer g_answerer;
// When set, MessageBox on an injected-input backend reports the box as not shown.
bool g_boxesFail = false;

const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return "information";
    case MessageIcon::Warning: return "warning";
    case MessageIcon::Error: return "error";
    case MessageIcon::None: break;
  }
  return "none";
}

}  // namespace

// Only controls with a nonzero id get a State, so every lookup rejects id 0. Combo and edit
// controls start with empty text; other kinds keep their spec text.
Dialog::Dialog(const DialogSpec& spec, DialogProc proc) : spec_(spec), proc_(std::move(proc)) {
  for (const ControlSpec& c : spec_.controls) {
    if (c.id == 0) continue;
    State s;
    s.text = c.kind == ControlKind::Combo || c.kind == ControlKind::Edit ? std::string() : c.text;
    s.limit = c.limit;
    s.min = c.min;
    s.max = c.max;
    states_[c.id] = std::move(s);
  }
}

// This is a linear search, and with repeated ids the first control found wins, while states_ holds
// one State per id.
const ControlSpec* Dialog::Find(uint16_t id) const {
  if (id == 0) return nullptr;
  for (const ControlSpec& c : spec_.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

Dialog::State* Dialog::GetAny(uint16_t id) {
  auto it = states_.find(id);
  return it == states_.end() ? nullptr : &it->second;
}

const Dialog::State* Dialog::GetAny(uint16_t id) const {
  auto it = states_.find(id);
  return it == states_.end() ? nullptr : &it->second;
}

// A State is returned only when the kind matches, so ComboAdd on an edit's id returns -1.
Dialog::State* Dialog::Get(uint16_t id, ControlKind kind) {
  const ControlSpec* c = Find(id);
  return c != nullptr && c->kind == kind ? GetAny(id) : nullptr;
}

const Dialog::State* Dialog::Get(uint16_t id, ControlKind kind) const {
  const ControlSpec* c = Find(id);
  return c != nullptr && c->kind == kind ? GetAny(id) : nullptr;
}

void Dialog::ComboClear(uint16_t id) {
  if (State* s = Get(id, ControlKind::Combo)) {
    s->items.clear();
    s->values.clear();
    s->selection = -1;
    Changed();
  }
}

// A new item gets value 0, and its index is returned: the first add returns 0.
int Dialog::ComboAdd(uint16_t id, const std::string& text) {
  State* s = Get(id, ControlKind::Combo);
  if (s == nullptr) return -1;
  s->items.push_back(text);
  s->values.push_back(0);
  Changed();
  return static_cast<int>(s->items.size()) - 1;
}

bool Dialog::ComboSetItemValue(uint16_t id, int index, int64_t value) {
  State* s = Get(id, ControlKind::Combo);
  if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->values.size()) return false;
  s->values[static_cast<size_t>(index)] = value;
  return true;
}

int64_t Dialog::ComboItemValue(uint16_t id, int index) const {
  const State* s = Get(id, ControlKind::Combo);
  if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->values.size()) return -1;
  return s->values[static_cast<size_t>(index)];
}

int Dialog::ComboCount(uint16_t id) const {
  const State* s = Get(id, ControlKind::Combo);
  return s == nullptr ? -1 : static_cast<int>(s->items.size());
}

std::string Dialog::ComboItemText(uint16_t id, int index) const {
  const State* s = Get(id, ControlKind::Combo);
  if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->items.size()) return {};
  return s->items[static_cast<size_t>(index)];
}

// Index -1 clears the selection; any other out-of-range index is refused. Unlike UserSelect, this
// does not call proc_.
bool Dialog::ComboSelect(uint16_t id, int index) {
  State* s = Get(id, ControlKind::Combo);
  if (s == nullptr || index < -1 || (index >= 0 && static_cast<size_t>(index) >= s->items.size())) {
    return false;
  }
  s->selection = index;
  Changed();
  return true;
}

int Dialog::ComboSelection(uint16_t id) const {
  const State* s = Get(id, ControlKind::Combo);
  return s == nullptr ? -1 : s->selection;
}

// This applies to a combo or an edit. A negative limit is stored as 0, which UserType treats as no
// limit.
void Dialog::SetTextLimit(uint16_t id, int32_t limit) {
  State* s = Get(id, ControlKind::Combo);
  if (s == nullptr) s = Get(id, ControlKind::Edit);
  if (s != nullptr) {
    s->limit = limit > 0 ? limit : 0;
    Changed();
  }
}

int32_t Dialog::TextLimit(uint16_t id) const {
  const State* s = Get(id, ControlKind::Combo);
  if (s == nullptr) s = Get(id, ControlKind::Edit);
  return s == nullptr ? 0 : s->limit;
}

// A combo's text comes from its selection (see Text), so SetText ignores combos.
void Dialog::SetText(uint16_t id, const std::string& text) {
  const ControlSpec* c = Find(id);
  State* s = GetAny(id);
  if (c == nullptr || s == nullptr || c->kind == ControlKind::Combo) return;
  s->text = text;
  Changed();
}

std::string Dialog::Text(uint16_t id) const {
  const ControlSpec* c = Find(id);
  const State* s = GetAny(id);
  if (c == nullptr || s == nullptr) return {};
  if (c->kind == ControlKind::Combo) {
    return s->selection >= 0 ? s->items[static_cast<size_t>(s->selection)] : std::string();
  }
  return s->text;
}

// Checking a radio unchecks every other radio in the whole dialog; unchecking touches only this
// one.
void Dialog::CheckRadio(uint16_t id, bool checked) {
  State* s = Get(id, ControlKind::Radio);
  if (s == nullptr) return;
  if (checked) {
    for (const ControlSpec& c : spec_.controls) {
      if (c.kind == ControlKind::Radio && c.id != id) states_[c.id].checked = false;
    }
  }
  s->checked = checked;
  Changed();
}

bool Dialog::IsChecked(uint16_t id) const {
  const State* s = Get(id, ControlKind::Radio);
  return s != nullptr && s->checked;
}

void Dialog::SetRange(uint16_t id, int32_t min, int32_t max) {
  if (State* s = Get(id, ControlKind::UpDown)) {
    s->min = min;
    s->max = max;
    Changed();
  }
}

bool Dialog::Range(uint16_t id, int32_t* min, int32_t* max) const {
  const State* s = Get(id, ControlKind::UpDown);
  if (s == nullptr) return false;
  if (min != nullptr) *min = s->min;
  if (max != nullptr) *max = s->max;
  return true;
}

void Dialog::Enable(uint16_t id, bool enabled) {
  if (State* s = GetAny(id)) {
    s->enabled = enabled;
    Changed();
  }
}

bool Dialog::IsEnabled(uint16_t id) const {
  const State* s = GetAny(id);
  return s != nullptr && s->enabled;
}

void Dialog::SetFocus(uint16_t id) {
  if (GetAny(id) == nullptr) return;
  focus_ = id;
  Changed();
}

uint16_t Dialog::Focus() const { return focus_; }

// The first End wins; later calls keep the first result.
void Dialog::End(int result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
  Changed();
}

void Dialog::RunInit() {
  initResult_ = proc_ ? proc_(*this, DialogMessage::Init, 0, DialogNotify::None) : 0;
}

// The User* methods act as the user would. They refuse after End, on disabled or wrong-kind
// controls, and on a bad index, and they notify proc_ the way a real control does.
bool Dialog::UserSelect(uint16_t combo, int index) {
  State* s = Get(combo, ControlKind::Combo);
  if (ended_ || s == nullptr || !s->enabled || index < 0 ||
      static_cast<size_t>(index) >= s->items.size()) {
    return false;
  }
  s->selection = index;
  Changed();
  if (proc_) proc_(*this, DialogMessage::Command, combo, DialogNotify::SelectionChanged);
  return true;
}

bool Dialog::UserType(uint16_t edit, const std::string& text) {
  State* s = Get(edit, ControlKind::Edit);
  if (ended_ || s == nullptr || !s->enabled) return false;
  // The limit counts UTF-8 characters, not bytes. Typing does not notify proc_.
  s->text = s->limit > 0 ? Utf8CutCharacters(text, static_cast<size_t>(s->limit)) : text;
  Changed();
  return true;
}

bool Dialog::UserClick(uint16_t id) {
  const ControlSpec* c = Find(id);
  State* s = GetAny(id);
  if (ended_ || c == nullptr || s == nullptr || !s->enabled ||
      (c->kind != ControlKind::Button && c->kind != ControlKind::Radio)) {
    return false;
  }
  // A clicked radio is checked, and the others unchecked, before proc_ sees the click.
  if (c->kind == ControlKind::Radio) CheckRadio(id, true);
  if (proc_) proc_(*this, DialogMessage::Command, id, DialogNotify::Clicked);
  return true;
}

bool Dialog::UserStep(uint16_t updown, int32_t steps) {
  const ControlSpec* c = Find(updown);
  State* s = Get(updown, ControlKind::UpDown);
  if (ended_ || c == nullptr || s == nullptr || !s->enabled) return false;
  // The buddy edit holds the value, so stepping also needs that edit to exist and be enabled.
  State* buddy = Get(c->buddy, ControlKind::Edit);
  if (buddy == nullptr || !buddy->enabled) return false;
  // The bounds are ordered so a reversed range works: min 10 and max 0 give 0..10.
  const int32_t lo = s->min < s->max ? s->min : s->max;
  const int32_t hi = s->min < s->max ? s->max : s->min;
  char* end = nullptr;
  const long long now = strtoll(buddy->text.c_str(), &end, 10);
  // Empty or non-numeric text starts from lo: "abc" with lo 0 and 3 steps gives "3". "7" with -10
  // steps and lo 0 clamps to "0".
  long long v = (buddy->text.empty() || end == nullptr || *end != '\0') ? lo : now;
  v += steps;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  buddy->text = std::to_string(v);
  Changed();
  return true;
}

int DialogRun(const DialogSpec& spec, DialogProc proc) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b == nullptr) {
    LOG_ERROR("DESKTOP", "DialogRun: desktop not initialised, dialog %u", spec.id);
    return -1;
  }
  if (g_running) {
    LOG_ERROR("DESKTOP", "DialogRun: dialog %u refused, another dialog runs", spec.id);
    return -1;
  }
  if (!b->FrameExists() && !b->PanelExists()) {
    LOG_ERROR("DESKTOP", "DialogRun: dialog %u has no window to own it", spec.id);
    return -1;
  }
  Dialog dialog(spec, std::move(proc));
  g_running = true;
  bool shown = false;
  // Injected-input backends run the dialog in place: Init, then the answerer, then a Cancel click
  // if it is still open. The answerer is copied first, so it may replace g_answerer while running.
  if (b->TakesInjectedInput()) {
    dialog.RunInit();
    if (g_answerer && !dialog.Ended()) {
      auto answerer = g_answerer;
      answerer(dialog);
    }
    // The Cancel click ends the dialog only if proc_ handles it; otherwise End(DIALOG_CANCEL)
    // below ends it.
    if (!dialog.Ended()) dialog.UserClick(DIALOG_CANCEL);
    shown = true;
  } else {
    shown = b->DialogShow(dialog);
  }
  g_running = false;
  if (!shown) return -1;
  // A dialog the backend showed but that never ended counts as cancelled.
  if (!dialog.Ended()) dialog.End(DIALOG_CANCEL);
  LOG_INFO("DESKTOP", "dialog %u \"%s\" ended with %d", spec.id, spec.title.c_str(),
           dialog.Result());
  return dialog.Result();
}

bool DialogRunning() { return g_running; }

int MessageBox(const Dialog* owner, const std::string& title, const std::string& text,
               MessageIcon icon) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b == nullptr) {
    LOG_ERROR("DESKTOP", "MessageBox: desktop not initialised, text=%s", text.c_str());
    return 0;
  }
  MessageBoxRecord r;
  r.title = title;
  r.text = text;
  r.icon = icon;
  r.ownerDialog = owner != nullptr ? owner->Spec().id : 0;
  // Injected-input backends never show a box; g_boxesFail alone decides the outcome there. The box
  // is recorded and 1 returned only when it was shown.
  if (b->TakesInjectedInput() ? g_boxesFail : !b->MessageBoxShow(owner, r)) {
    LOG_WARNING("DESKTOP", "MessageBox: not shown: \"%s\" (%s)", text.c_str(), IconName(icon));
    return 0;
  }
  LOG_INFO("DESKTOP", "message box \"%s\" (%s, dialog %u): %s", title.c_str(), IconName(icon),
           r.ownerDialog, text.c_str());
  g_boxes.push_back(std::move(r));
  return 1;
}

const std::vector<MessageBoxRecord>& MessageBoxesShown() { return g_boxes; }

void ClearMessageBoxesShown() { g_boxes.clear(); }

void SetHeadlessDialogAnswerer(DialogAnswerer answerer) { g_answerer = std::move(answerer); }

void SetHeadlessMessageBoxFails(bool fails) { g_boxesFail = fails; }

}  // namespace desktop
