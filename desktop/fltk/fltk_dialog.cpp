#include "desktop/fltk/fltk_dialog.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "desktop/fonts.h"
#include "desktop/fltk/fltk_menu.h"
// Last: the X11 headers define macros (None, Bool, Status) that clash with our names.
#include "desktop/fltk/fltk_headers.h"

namespace desktop::detail {

namespace {

constexpr Fl_Labeltype LITERAL_LABEL = FL_FREE_LABELTYPE;

// Layout of a dialog, in pixels.
constexpr int MARGIN = 10;
constexpr int GAP = 6;
constexpr int ROW = 25;
constexpr int FIELD_WIDTH = 220;
constexpr int SHORT_FIELD_WIDTH = 80;  // edits of a few characters (numbers)
constexpr int ARROW_WIDTH = 18;
constexpr int BUTTON_WIDTH = 80;
// FLTK draws a left-aligned label 3 pixels in from each side of its box.
constexpr int LABEL_INSET = 6;

void DrawLiteral(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
  fl_font(label->font, label->size);
  fl_color(label->color);
  fl_draw(label->value, x, y, w, h, align, label->image, 0);
}

void MeasureLiteral(const Fl_Label* label, int& w, int& h) {
  fl_font(label->font, label->size);
  fl_measure(label->value, w, h, 0);
}

int TextWidth(const std::string& text) {
  fl_font(static_cast<Fl_Font>(TextFont(text)), FL_NORMAL_SIZE);
  int w = 0;
  int h = 0;
  fl_measure(text.c_str(), w, h, 0);
  return w;
}

// Places a window centred over owner's top-level window, on the screen.
void CentreOver(Fl_Window* window, Fl_Window* owner) {
  if (owner == nullptr) return;
  Fl_Window* top = owner->top_window();
  const int x = top->x() + (top->w() - window->w()) / 2;
  const int y = top->y() + (top->h() - window->h()) / 2;
  window->position(std::max(x, 0), std::max(y, 0));
}

// What the user did, noted by a widget callback inside FLTK's dispatch and turned into
// the model's User* call by the modal loop afterwards.
struct Action {
  enum class Kind { Select, Type, Click, Step, Cancel };
  Kind kind = Kind::Click;
  uint16_t id = 0;
  int value = 0;
};

class DialogUi;

struct ControlUi {
  DialogUi* ui = nullptr;
  ControlSpec spec;
  Fl_Widget* widget = nullptr;  // null for an up-down: its arrows
  Fl_Widget* up = nullptr;
  Fl_Widget* down = nullptr;
  // An edit's text as last shown or taken: the user changed what differs from it.
  std::string shownText;
  // A combo's items as shown; FLTK points into them.
  std::vector<std::string> shownItems;
  std::vector<std::string> labels;
  std::vector<Fl_Menu_Item> menu;
};

// The dialog's window and the widgets of its controls.
class DialogUi {
 public:
  explicit DialogUi(Dialog& dialog) : dialog_(dialog) {}

  ~DialogUi() {
    if (window_) window_->hide();
    window_.reset();  // the widgets go with it, before the items they point to
  }

  void Build(Fl_Window* owner);
  bool Run();

  void Note(Action action) { actions_.push_back(std::move(action)); }
  bool HasCancel() const { return dialog_.Find(DIALOG_CANCEL) != nullptr; }
  Fl_Window* window() const { return window_.get(); }

 private:
  ControlUi* Add(const ControlSpec& spec);
  int PlaceField(ControlUi* c, int x, int y, std::vector<bool>* placed, size_t index);
  void Apply(const Action& a);
  void FocusToModel();
  void SyncEdits();
  void Show();
  void ShowCombo(ControlUi& c);
  ControlUi* ById(uint16_t id);

  Dialog& dialog_;
  std::vector<std::unique_ptr<ControlUi>> controls_;
  std::unique_ptr<Fl_Window> window_;
  std::vector<Action> actions_;
  uint16_t shownFocus_ = 0;
};

// ---- Widget callbacks: they only note what happened.

ControlUi* Of(void* data) { return static_cast<ControlUi*>(data); }

void OnChoice(Fl_Widget* widget, void* data) {
  Action a;
  a.kind = Action::Kind::Select;
  a.id = Of(data)->spec.id;
  a.value = static_cast<Fl_Choice*>(widget)->value();
  Of(data)->ui->Note(std::move(a));
}

void OnInput(Fl_Widget* /*widget*/, void* data) {
  Action a;
  a.kind = Action::Kind::Type;
  a.id = Of(data)->spec.id;
  Of(data)->ui->Note(std::move(a));
}

void OnClick(Fl_Widget* /*widget*/, void* data) {
  Action a;
  a.kind = Action::Kind::Click;
  a.id = Of(data)->spec.id;
  Of(data)->ui->Note(std::move(a));
}

void OnArrow(Fl_Widget* widget, void* data) {
  Action a;
  a.kind = Action::Kind::Step;
  a.id = Of(data)->spec.id;
  a.value = widget == Of(data)->up ? 1 : -1;
  Of(data)->ui->Note(std::move(a));
}

// The close box and Escape: Cancel.
void OnDialogClose(Fl_Widget* /*widget*/, void* data) {
  Action a;
  a.kind = Action::Kind::Cancel;
  static_cast<DialogUi*>(data)->Note(std::move(a));
}

ControlUi* DialogUi::ById(uint16_t id) {
  if (id == 0) return nullptr;
  for (auto& c : controls_) {
    if (c->spec.id == id) return c.get();
  }
  return nullptr;
}

ControlUi* DialogUi::Add(const ControlSpec& spec) {
  auto c = std::make_unique<ControlUi>();
  c->ui = this;
  c->spec = spec;
  controls_.push_back(std::move(c));
  return controls_.back().get();
}

// A combo or an edit at (x, y), with the arrows of an up-down stepping it beside it.
// Returns the right edge.
int DialogUi::PlaceField(ControlUi* c, int x, int y, std::vector<bool>* placed, size_t index) {
  const std::vector<ControlSpec>& specs = dialog_.Spec().controls;
  (*placed)[index] = true;
  if (c->spec.kind == ControlKind::Combo) {
    auto* choice = new Fl_Choice(x, y, FIELD_WIDTH, ROW);
    choice->callback(OnChoice, c);
    c->widget = choice;
    return x + FIELD_WIDTH;
  }
  const bool isShort = c->spec.limit > 0 && c->spec.limit <= 6;
  const int w = isShort ? SHORT_FIELD_WIDTH : FIELD_WIDTH;
  auto* input = new Fl_Input(x, y, w, ROW);
  input->when(FL_WHEN_CHANGED);
  input->callback(OnInput, c);
  c->widget = input;
  int right = x + w;
  for (size_t j = 0; j < specs.size(); ++j) {
    const ControlSpec& s = specs[j];
    if ((*placed)[j] || s.kind != ControlKind::UpDown || s.buddy != c->spec.id) continue;
    (*placed)[j] = true;
    ControlUi* u = Add(s);
    u->up = new Fl_Repeat_Button(right, y, ARROW_WIDTH, ROW / 2, "@-28>");
    u->down = new Fl_Repeat_Button(right, y + ROW / 2, ARROW_WIDTH, ROW - ROW / 2, "@-22>");
    for (Fl_Widget* arrow : {u->up, u->down}) {
      arrow->labelsize(8);
      arrow->clear_visible_focus();  // the buddy keeps the keyboard, as with up-down arrows
      arrow->callback(OnArrow, u);
    }
    right += ARROW_WIDTH;
    break;
  }
  return right;
}

void DialogUi::Build(Fl_Window* owner) {
  const DialogSpec& spec = dialog_.Spec();
  const std::vector<ControlSpec>& specs = spec.controls;
  // The label column: labels that stand before a combo or an edit.
  int labelWidth = 0;
  for (size_t i = 0; i + 1 < specs.size(); ++i) {
    if (specs[i].kind == ControlKind::Label &&
        (specs[i + 1].kind == ControlKind::Combo || specs[i + 1].kind == ControlKind::Edit)) {
      labelWidth = std::max(labelWidth, TextWidth(specs[i].text) + LABEL_INSET);
    }
  }
  const int fieldX = MARGIN + (labelWidth > 0 ? labelWidth + GAP : 0);

  Fl_Group::current(nullptr);
  window_ = std::make_unique<Fl_Window>(100, 100);  // sized below
  window_->copy_label(spec.title.c_str());
  std::vector<bool> placed(specs.size(), false);
  std::vector<ControlUi*> buttons;
  int y = MARGIN;
  int right = MARGIN;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (placed[i]) continue;
    const ControlSpec& s = specs[i];
    switch (s.kind) {
      case ControlKind::Label: {
        const bool before = i + 1 < specs.size() && (specs[i + 1].kind == ControlKind::Combo ||
                                                     specs[i + 1].kind == ControlKind::Edit);
        const int w = before ? labelWidth : TextWidth(s.text) + LABEL_INSET;
        auto* box = new Fl_Box(MARGIN, y, std::max(w, 1), ROW);
        box->copy_label(s.text.c_str());
        box->labelfont(static_cast<Fl_Font>(TextFont(s.text)));
        box->labeltype(LITERAL_LABEL);
        box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        placed[i] = true;
        right = std::max(right, MARGIN + w);
        if (before) {
          right = std::max(right, PlaceField(Add(specs[i + 1]), fieldX, y, &placed, i + 1));
        }
        y += ROW + GAP;
        break;
      }
      case ControlKind::Combo:
      case ControlKind::Edit:
        right = std::max(right, PlaceField(Add(s), fieldX, y, &placed, i));
        y += ROW + GAP;
        break;
      case ControlKind::UpDown: {  // its buddy is not an edit of this dialog
        ControlUi* u = Add(s);
        u->up = new Fl_Repeat_Button(fieldX, y, ARROW_WIDTH, ROW / 2, "@-28>");
        u->down = new Fl_Repeat_Button(fieldX, y + ROW / 2, ARROW_WIDTH, ROW - ROW / 2, "@-22>");
        for (Fl_Widget* arrow : {u->up, u->down}) {
          arrow->labelsize(8);
          arrow->clear_visible_focus();
          arrow->callback(OnArrow, u);
        }
        placed[i] = true;
        right = std::max(right, fieldX + ARROW_WIDTH);
        y += ROW + GAP;
        break;
      }
      case ControlKind::Radio: {
        ControlUi* c = Add(s);
        const int w = TextWidth(s.text) + 30;
        auto* radio = new Fl_Round_Button(MARGIN, y, w, ROW);
        radio->type(FL_RADIO_BUTTON);
        radio->copy_label(s.text.c_str());
        radio->labelfont(static_cast<Fl_Font>(TextFont(s.text)));
        radio->labeltype(LITERAL_LABEL);
        radio->when(FL_WHEN_RELEASE_ALWAYS);  // a click on the checked one counts too
        radio->callback(OnClick, c);
        c->widget = radio;
        placed[i] = true;
        right = std::max(right, MARGIN + w);
        y += ROW + GAP;
        break;
      }
      case ControlKind::Button:
        buttons.push_back(Add(s));
        placed[i] = true;
        break;
    }
  }
  // The buttons in a row at the bottom, on the right.
  std::vector<int> widths;
  int rowWidth = 0;
  for (ControlUi* b : buttons) {
    widths.push_back(std::max(BUTTON_WIDTH, TextWidth(b->spec.text) + 20));
    rowWidth += widths.back() + (rowWidth > 0 ? GAP : 0);
  }
  const int width = std::max(right, MARGIN + rowWidth) + MARGIN;
  if (!buttons.empty()) y += GAP;
  int x = width - MARGIN - rowWidth;
  for (size_t i = 0; i < buttons.size(); ++i) {
    ControlUi* b = buttons[i];
    Fl_Button* button = b->spec.id == DIALOG_OK ? new Fl_Return_Button(x, y, widths[i], ROW)
                                                : new Fl_Button(x, y, widths[i], ROW);
    button->copy_label(b->spec.text.c_str());
    button->labelfont(static_cast<Fl_Font>(TextFont(b->spec.text)));
    button->labeltype(LITERAL_LABEL);
    button->when(FL_WHEN_RELEASE_ALWAYS);
    button->callback(OnClick, b);
    b->widget = button;
    x += widths[i] + GAP;
  }
  if (!buttons.empty()) y += ROW;
  window_->end();
  window_->size(std::max(width, 2 * MARGIN + 1), y + MARGIN);
  window_->callback(OnDialogClose, this);
  window_->set_modal();
  CentreOver(window_.get(), owner);
}

void DialogUi::ShowCombo(ControlUi& c) {
  auto* choice = static_cast<Fl_Choice*>(c.widget);
  const int count = dialog_.ComboCount(c.spec.id);
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) items.push_back(dialog_.ComboItemText(c.spec.id, i));
  if (items != c.shownItems || c.menu.empty()) {
    std::vector<std::string> labels;
    for (const std::string& t : items) labels.push_back(MenuLiteral(t));
    std::vector<Fl_Menu_Item> menu(labels.size() + 1);
    for (size_t i = 0; i < labels.size(); ++i) {
      menu[i] = Fl_Menu_Item{};
      menu[i].text = labels[i].c_str();
      menu[i].labeltype_ = static_cast<uchar>(LITERAL_LABEL);
      menu[i].labelfont_ = static_cast<Fl_Font>(TextFont(labels[i]));
    }
    menu.back() = Fl_Menu_Item{};
    choice->menu(menu.data());  // the moves below keep both buffers where they are
    c.labels = std::move(labels);
    c.menu = std::move(menu);
    c.shownItems = std::move(items);
  }
  const int selection = dialog_.ComboSelection(c.spec.id);
  if (choice->value() != selection) {
    if (selection < 0) {
      choice->value(static_cast<const Fl_Menu_Item*>(nullptr));
    } else {
      choice->value(selection);
    }
    choice->redraw();
  }
}

// Shows the model in the widgets.
void DialogUi::Show() {
  for (auto& cp : controls_) {
    ControlUi& c = *cp;
    const bool enabled = dialog_.IsEnabled(c.spec.id);
    for (Fl_Widget* w : {c.widget, c.up, c.down}) {
      if (w == nullptr || (w->active() != 0) == enabled) continue;
      if (enabled) {
        w->activate();
      } else {
        w->deactivate();
      }
    }
    switch (c.spec.kind) {
      case ControlKind::Combo:
        ShowCombo(c);
        break;
      case ControlKind::Edit: {
        auto* input = static_cast<Fl_Input*>(c.widget);
        const std::string text = dialog_.Text(c.spec.id);
        if (text != input->value()) input->value(text.c_str());
        c.shownText = text;
        const int32_t limit = dialog_.TextLimit(c.spec.id);
        input->maximum_size(limit > 0 ? limit : 32767);
        break;
      }
      case ControlKind::Radio: {
        auto* radio = static_cast<Fl_Button*>(c.widget);
        const int checked = dialog_.IsChecked(c.spec.id) ? 1 : 0;
        if (radio->value() != checked) radio->value(checked);
        [[fallthrough]];
      }
      case ControlKind::Button: {
        const std::string text = dialog_.Text(c.spec.id);
        if (c.widget->label() == nullptr || text != c.widget->label()) {
          c.widget->copy_label(text.c_str());
          c.widget->labelfont(static_cast<Fl_Font>(TextFont(text)));
        }
        break;
      }
      case ControlKind::UpDown:
      case ControlKind::Label:
        break;
    }
  }
  // The focus follows the model only where the program moved it.
  const uint16_t focus = dialog_.Focus();
  if (focus != 0 && focus != shownFocus_) {
    ControlUi* c = ById(focus);
    if (c != nullptr && c->widget != nullptr) c->widget->take_focus();
  }
  shownFocus_ = focus;
}

// The model's focus is where the keyboard is, as the procedure would ask the window.
void DialogUi::FocusToModel() {
  const Fl_Widget* focused = Fl::focus();
  for (auto& c : controls_) {
    if (c->widget != nullptr && c->widget == focused) {
      if (dialog_.Focus() != c->spec.id) dialog_.SetFocus(c->spec.id);
      shownFocus_ = c->spec.id;
      return;
    }
  }
}

// Typing reaches the model before anything else is handled. Only what the user
// changed: a text the procedure has just set and the window not yet shown stays.
void DialogUi::SyncEdits() {
  for (auto& c : controls_) {
    if (c->spec.kind != ControlKind::Edit) continue;
    const std::string typed = static_cast<Fl_Input*>(c->widget)->value();
    if (typed == c->shownText) continue;
    c->shownText = typed;
    dialog_.UserType(c->spec.id, typed);
  }
}

void DialogUi::Apply(const Action& a) {
  FocusToModel();
  switch (a.kind) {
    case Action::Kind::Select:
      SyncEdits();
      dialog_.UserSelect(a.id, a.value);
      break;
    case Action::Kind::Type:  // the edit's text as it is now
      SyncEdits();
      break;
    case Action::Kind::Click:
      SyncEdits();
      dialog_.UserClick(a.id);
      break;
    case Action::Kind::Step:
      SyncEdits();
      dialog_.UserStep(a.id, a.value);
      break;
    case Action::Kind::Cancel:
      SyncEdits();
      // Without a Cancel button nothing else could end it.
      if (HasCancel()) {
        dialog_.UserClick(DIALOG_CANCEL);
      } else {
        dialog_.End(DIALOG_CANCEL);
      }
      break;
  }
}

bool DialogUi::Run() {
  Show();
  window_->show();
  dialog_.RunInit();
  Show();
  uint64_t shown = dialog_.Revision();
  while (!dialog_.Ended()) {
    Fl::wait();
    if (!window_->shown()) {  // taken away behind our back: nothing can answer it now
      if (HasCancel()) dialog_.UserClick(DIALOG_CANCEL);
      dialog_.End(DIALOG_CANCEL);
      break;
    }
    std::vector<Action> actions;
    actions.swap(actions_);
    for (const Action& a : actions) {
      if (dialog_.Ended()) break;
      Apply(a);
    }
    if (!actions.empty() || dialog_.Revision() != shown) {
      Show();  // also undoes what a refused action left in a widget
      shown = dialog_.Revision();
    }
  }
  return true;
}

// The running dialog and its window: a message box it owns goes over it.
const Dialog* g_runningDialog = nullptr;
Fl_Window* g_runningWindow = nullptr;

void OnBoxOk(Fl_Widget* /*widget*/, void* data) { *static_cast<bool*>(data) = true; }

}  // namespace

int TextFont(const std::string& text) {
  static std::map<std::string, Fl_Font> registered;
  static std::deque<std::string> names;  // FLTK keeps the pointer
  const std::string family = FontFamilyCovering(text);
  if (family.empty()) return FL_HELVETICA;
  const auto known = registered.find(family);
  if (known != registered.end()) return known->second;
  const auto font = static_cast<Fl_Font>(FL_FREE_FONT + static_cast<int>(registered.size()));
  names.push_back(" " + family);  // the leading space: the regular style
  Fl::set_font(font, names.back().c_str());
  registered.emplace(family, font);
  LOG_INFO("DESKTOP", "texts such as \"%s\" are drawn with %s", text.c_str(), family.c_str());
  return font;
}

void RegisterLiteralLabel() { Fl::set_labeltype(LITERAL_LABEL, DrawLiteral, MeasureLiteral); }

int LiteralLabelType() { return LITERAL_LABEL; }

bool FltkDialogShow(Dialog& dialog, Fl_Window* owner) {
  DialogUi ui(dialog);
  ui.Build(owner);
  g_runningDialog = &dialog;
  g_runningWindow = ui.window();
  const bool shown = ui.Run();
  g_runningDialog = nullptr;
  g_runningWindow = nullptr;
  return shown;
}

bool FltkMessageBoxShow(const Dialog* owner, const MessageBoxRecord& box, Fl_Window* fallback) {
  Fl_Window* over = owner != nullptr && owner == g_runningDialog ? g_runningWindow : fallback;
  constexpr int ICON = 50;
  constexpr int TEXT_WIDTH = 360;
  const auto textFont = static_cast<Fl_Font>(TextFont(box.text));
  fl_font(textFont, FL_NORMAL_SIZE);
  int tw = TEXT_WIDTH;
  int th = 0;
  fl_measure(box.text.c_str(), tw, th, 0);
  tw = std::max(tw, 100) + LABEL_INSET;
  th = std::max(th, ICON);
  const bool hasIcon = box.icon == MessageIcon::Information ||
                       box.icon == MessageIcon::Warning || box.icon == MessageIcon::Error;
  const int textX = MARGIN + (hasIcon ? ICON + 2 * GAP : 0);
  const int width = textX + tw + MARGIN;
  const int height = MARGIN + th + 2 * GAP + ROW + MARGIN;

  Fl_Group::current(nullptr);
  Fl_Window window(width, height);
  window.copy_label(box.title.c_str());
  if (hasIcon) {
    // FLTK's own message icons: a framed letter.
    auto* icon = new Fl_Box(MARGIN, MARGIN, ICON, ICON);
    icon->box(FL_THIN_UP_BOX);
    icon->labelfont(FL_TIMES_BOLD);
    icon->labelsize(34);
    icon->color(FL_WHITE);
    switch (box.icon) {
      case MessageIcon::Information:
        icon->label("i");
        icon->labelcolor(FL_BLUE);
        break;
      case MessageIcon::Warning:
        icon->label("!");
        icon->labelcolor(FL_DARK_YELLOW);
        break;
      default:
        icon->label("X");
        icon->labelcolor(FL_RED);
        break;
    }
  }
  auto* text = new Fl_Box(textX, MARGIN, tw, th);
  text->copy_label(box.text.c_str());
  text->labelfont(textFont);
  text->labeltype(LITERAL_LABEL);
  text->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  bool done = false;
  auto* ok = new Fl_Return_Button(width - MARGIN - BUTTON_WIDTH, height - MARGIN - ROW,
                                  BUTTON_WIDTH, ROW, "OK");
  ok->callback(OnBoxOk, &done);
  window.end();
  window.callback(OnBoxOk, &done);  // the close box and Escape also answer it
  window.set_modal();
  CentreOver(&window, over);
  window.show();
  ok->take_focus();
  while (!done && window.shown()) Fl::wait();
  window.hide();
  return true;
}

}  // namespace desktop::detail
