// Field access by user code.
//
// Setting a value by text, per kind:
//  - Text, Label, PushB: the text shown (a Text keeps its maximum length);
//  - CheckBox: checked when the text is its first choice, else unchecked;
//  - RBGroup: the button whose choice equals the text is checked (no such
//    choice: no change);
//  - OptMenu: an entry equal to the text (case ignored) is selected, else
//    the first entry that begins with it (case ignored); with Input a text
//    that no entry begins with is shown as typed; an empty text selects
//    nothing (and empties a typed value).
// Before the window exists the widget record keeps the value (the text,
// the check, the choice index).
#include "gui/fields.h"

#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <vector>

#include "gui/geometry.h"
#include "gui/test_trace.h"
#include "gui/widget_trace.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "runtime/report.h"

namespace {

// Bytes of a valid UTF-8 sequence at `p` (n bytes left), 0 when invalid.
size_t Utf8Length(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (len == 3 && c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
  if (len == 3 && c == 0xED && p[1] >= 0xA0) return 0; // surrogate
  if (len == 4 && c == 0xF0 && p[1] < 0x90) return 0;  // overlong
  if (len == 4 && c == 0xF4 && p[1] >= 0x90) return 0; // beyond U+10FFFF
  return len;
}

// A text cut to at most `max` bytes without splitting a character.
std::string CutBytes(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

bool IsChoiceKind(int kind) { return kind == GUI_CHECKBOX || kind == GUI_RBGROUP || kind == GUI_OPTMENU; }

// The choice list of a choice field, settled when not yet.
const std::vector<std::string>& ChoicesOf(GUIWidget* w) {
  if (w->choices.empty() && IsChoiceKind(w->kind)) GUISettleFormat(w);
  return w->choices;
}

// The entry of an option menu a text selects (rules at the top), or -1.
int OptMenuMatch(const std::vector<std::string>& choices, const std::string& text) {
  if (text.empty()) return -1;
  for (size_t i = 0; i < choices.size(); ++i)
    if (strcasecmp(choices[i].c_str(), text.c_str()) == 0) return static_cast<int>(i);
  for (size_t i = 0; i < choices.size(); ++i)
    if (strncasecmp(choices[i].c_str(), text.c_str(), text.size()) == 0) return static_cast<int>(i);
  return -1;
}

// The data field with a code, or null.
GUIWidget* DataField(const GUILayout* l, int code) {
  GUIWidget* w = GUIFindByCode(l, code);
  return w && w->is_data ? w : nullptr;
}

// Reports a bad kind for one of the readers; 1 when the kind is bad.
bool BadKind(const GUIWidget* w, const char* op) {
  if (w->kind >= 0 && w->kind <= kGUIKindMax) return false;
  RVReportError("Illegal type in %s() - Type: %d", op, w->kind);
  return true;
}

// The index a radio group or option menu has now.
int IndexNow(const GUIWidget* w) {
  return w->control ? GUIWindowOps()->control_get_index(w->control) : GUIInitialIndex(w);
}

int CheckedNow(const GUIWidget* w) {
  return w->control ? GUIWindowOps()->control_get_checked(w->control) : w->checked;
}

// The control's text.
std::string ControlText(PlatControl* c) {
  const PlatWindowOps* ops = GUIWindowOps();
  size_t n = ops->control_get_text(c, nullptr, 0);
  std::string text(n + 1, '\0');
  ops->control_get_text(c, text.data(), text.size());
  text.resize(n);
  return text;
}

// Shows a new index of a radio group or option menu (-1: none).
void SetIndex(GUIWidget* w, int index) {
  w->cur_index = index < 0 ? kGUINoChoice : index;
  if (!w->control) return;
  GUIWindowOps()->control_set_index(w->control, index);
  const auto& ch = ChoicesOf(w);
  GUITraceText(w, index >= 0 && index < static_cast<int>(ch.size()) ? ch[static_cast<size_t>(index)] : "");
}

// Shows a text in a Text, Label or PushB.
void SetShownText(GUIWidget* w, const std::string& text) {
  w->text = text;
  if (!w->control) return;
  GUIWindowOps()->control_set_text(w->control, text.c_str());
  GUITraceText(w, text);
}

}  // namespace

GUIWidget* GUIFindByCode(const GUILayout* l, int code) {
  if (!l) return nullptr;
  for (const auto& w : l->widgets)
    if (w->user_code == code) return w.get();
  return nullptr;
}

std::string GUICleanFieldText(const GUIWidget* w, const std::string& text) {
  bool multiline = w->kind == GUI_TEXT && w->num_rows > 1;
  std::string out;
  int chars = 0;
  int max = -1;
  if (w->kind == GUI_TEXT && w->max_len > 0) max = w->max_len;
  else if (w->kind == GUI_TEXT && !w->format.empty()) max = GUIFormatLength(w->format.c_str(), w->data_type);
  if (max == 0) max = -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n && (max < 0 || chars < max)) {
    size_t len = Utf8Length(p + i, n - i);
    if (len == 0) {
      out += '?';
      ++i;
      ++chars;
      continue;
    }
    unsigned char c = p[i];
    bool control = len == 1 && (c < 0x20 || c == 0x7F);
    if (!control || (multiline && (c == '\n' || c == '\t'))) {
      out.append(text, i, len);
      ++chars;
    }
    i += len;
  }
  return out;
}

int GUIInitialIndex(const GUIWidget* w) {
  if (w->cur_index >= 0) return w->cur_index;
  if (w->cur_index == kGUINoChoice) return -1;
  for (size_t i = 0; i < w->items.size(); ++i)
    if (w->items[i].is_default) return static_cast<int>(i);
  if (w->kind == GUI_CHECKBOX) return w->checked ? 0 : 1;
  return -1;
}

int GUIGetDFIdx(const GUIWidget* w) {
  if (BadKind(w, "GUIGetDFIdx")) return -1;
  switch (w->kind) {
    case GUI_OPTMENU: case GUI_RBGROUP: case GUI_LISTDET: return IndexNow(w);
    case GUI_CHECKBOX: return CheckedNow(w) ? 0 : 1;
    default: return -1;
  }
}

int GUIGetDFGetChecked(const GUIWidget* w) {
  if (BadKind(w, "GUIGetDFGetChecked")) return 0;
  if (w->kind == GUI_CHECKBOX) return CheckedNow(w);
  if (w->kind == GUI_RBGROUP) return IndexNow(w) >= 0 ? 1 : 0;
  return 0;
}

std::string GUIGetDFText(const GUIWidget* cw) {
  if (BadKind(cw, "GUIGetDFText")) return "";
  GUIWidget* w = const_cast<GUIWidget*>(cw);
  switch (w->kind) {
    case GUI_TEXT: case GUI_LABEL: case GUI_PUSHB: case GUI_LISTHDR:
      return w->control ? ControlText(w->control) : w->text;
    case GUI_CHECKBOX: {
      const auto& ch = ChoicesOf(w);
      size_t i = CheckedNow(w) ? 0 : 1;
      return i < ch.size() ? ch[i] : "";
    }
    case GUI_RBGROUP: case GUI_OPTMENU: {
      if (w->kind == GUI_OPTMENU && w->control) return ControlText(w->control);
      const auto& ch = ChoicesOf(w);
      int i = IndexNow(w);
      if (i >= 0 && i < static_cast<int>(ch.size())) return ch[static_cast<size_t>(i)];
      return w->kind == GUI_OPTMENU && w->typed ? w->text : "";
    }
    default:
      return "";
  }
}

int GUIGetDFTextLen(const GUIWidget* w) {
  if (BadKind(w, "GUIGetDFTextLen")) return 0;
  return static_cast<int>(GUIGetDFText(w).size());
}

int GUISetDFTextByCode(GUILayout* l, int code, const char* text) {
  GUIWidget* w = DataField(l, code);
  if (!w) return -1;
  std::string t = text ? text : "";
  switch (w->kind) {
    case GUI_TEXT: case GUI_LABEL: case GUI_PUSHB:
      SetShownText(w, GUICleanFieldText(w, t));
      break;
    case GUI_CHECKBOX: {
      const auto& ch = ChoicesOf(w);
      w->checked = !ch.empty() && ch[0] == t ? 1 : 0;
      w->cur_index = w->checked ? 0 : 1;
      if (w->control) GUIWindowOps()->control_set_checked(w->control, w->checked);
      break;
    }
    case GUI_RBGROUP: {
      const auto& ch = ChoicesOf(w);
      for (size_t i = 0; i < ch.size(); ++i)
        if (ch[i] == t) {
          SetIndex(w, static_cast<int>(i));
          break;
        }
      break;
    }
    case GUI_OPTMENU: {
      int i = OptMenuMatch(ChoicesOf(w), t);
      SetIndex(w, i);
      if (i < 0 && w->typed) {
        std::string shown = GUICleanFieldText(w, t);
        w->text = shown;
        if (w->control) GUIWindowOps()->control_set_text(w->control, shown.c_str());
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

int GUIGetDFTextByCode(GUILayout* l, int code, char* out, size_t size) {
  GUIWidget* w = DataField(l, code);
  if (!w) return -1;
  std::string t = size > 0 ? CutBytes(GUIGetDFText(w), size - 1) : "";
  if (out && size > 0) {
    std::copy(t.begin(), t.end(), out);
    out[t.size()] = '\0';
  }
  return 0;
}

void GUIFocusWidget(GUILayout* l, GUIWidget* w) {
  if (!l->window || !w) return;
  const PlatWindowOps* ops = GUIWindowOps();
  for (GUIWidget* c = w; c->parent; c = c->parent) {
    GUIWidget* p = c->parent;
    if (p->disabled && p->user_code >= 0) GUIEnableByCode(l, p->user_code);
    else if (p->disabled && p->control) {
      p->disabled = 0;
      ops->control_enable(p->control, 1);
      GUITraceFlag("enabled", p, 1);
    }
    if (p->kind == GUI_TABFOLDER || p->kind == GUI_OVLY) {
      int i = 0;
      for (GUIWidget* s = p->child; s && s != c; s = s->next) ++i;
      GUISelectTab(p, i);
    }
  }
  if (!w->visible && w->control) {
    w->visible = 1;
    ops->control_show(w->control, 1);
    GUITraceFlag("visible", w, 1);
  }
  if (!w->control) return;
  ops->control_focus(w->control, w->kind == GUI_TEXT ? 1 : 0);
  if (l->focused != w) {
    l->focused = w;
    GUITraceFocus(w);
  }
  if (w->group) w->group->group_current = w;
}

int GUISetFocus(GUILayout* l, int mode, int code) {
  if (!l) return -1;
  const PlatWindowOps* ops = GUIWindowOps();
  if (mode == kGUIFocusWindow) {
    if (l->window) ops->window_raise(l->window);
    return 0;
  }
  if (mode == kGUIFocusNone) {
    l->first_input = nullptr;
    if (l->window) ops->clear_focus(l->window);
    if (l->focused) GUITrace("focus -");
    l->focused = nullptr;
    return 0;
  }
  if (mode != kGUIFocusWidget) return -1;
  GUIWidget* w = GUIFindByCode(l, code);
  if (!w) return -1;
  if (!l->running || !l->window) {
    l->first_input = w;
    return 0;
  }
  GUIFocusWidget(l, w);
  return 0;
}

int GUIStatusPrintf(GUILayout* l, int part, const char* format, ...) {
  char buf[kGUIStatusTextMax + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format ? format : "", args);
  va_end(args);
  std::string text = n < 0 ? std::string() : CutBytes(std::string(buf), kGUIStatusTextMax);
  return GUISetStatusText(l, part, text.c_str());
}

void GUISelectTab(GUIWidget* folder, int index) {
  if (!folder || (folder->kind != GUI_TABFOLDER && folder->kind != GUI_OVLY)) return;
  if (index < 0 || index >= GUIChildCount(folder) || index == folder->current_tab) return;
  folder->current_tab = index;
  GUIShowCurrentPage(folder);
}

namespace {

int SetEnabled(GUILayout* l, int code, int enabled) {
  GUIWidget* w = GUIFindByCode(l, code);
  if (!w) return -1;
  if ((w->disabled == 0) == (enabled != 0)) return 0;
  w->disabled = enabled ? 0 : 1;
  if (w->control) {
    GUIWindowOps()->control_enable(w->control, enabled);
    GUITraceFlag("enabled", w, enabled);
  }
  return 0;
}

}  // namespace

int GUIEnableByCode(GUILayout* l, int code) { return SetEnabled(l, code, 1); }

int GUIDisableByCode(GUILayout* l, int code) { return SetEnabled(l, code, 0); }

int GUIShowByCode(GUILayout* l, int code, int shown) {
  GUIWidget* w = GUIFindByCode(l, code);
  if (!w) return -1;
  std::vector<GUIWidget*> ws = {w};
  if (w->parent && (w->parent->kind == GUI_HLBLDATA || w->parent->kind == GUI_VLBLDATA)) ws.push_back(w->parent);
  for (GUIWidget* x : ws) {
    if ((x->visible != 0) == (shown != 0)) continue;
    x->visible = shown ? 1 : 0;
    if (x->control) {
      GUIWindowOps()->control_show(x->control, shown);
      GUITraceFlag("visible", x, shown);
    }
  }
  return 0;
}
