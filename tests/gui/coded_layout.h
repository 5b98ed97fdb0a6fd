// Shared by the toolkit's tests of live layouts (headless and on the X
// server): a layout loaded from text whose widgets and keys all have user
// codes (widgets 100 plus their sequence number, keys 500 plus their
// index), with lookups by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gui/fields.h"
#include "gui/layout_reader.h"

class CodedLayout {
 public:
  explicit CodedLayout(const std::string& xml) {
    l_.reset(GUILoadLayoutText(xml.data(), xml.size(), "coded.xml"));
    EXPECT_NE(l_, nullptr) << GUILayoutReason();
    if (!l_) return;
    for (auto& w : l_->widgets)
      if (w->kind != GUI_ROOT) w->user_code = 100 + w->seq;
    for (GUIKey* k : l_->keys) k->user_code = 500 + k->index;
  }
  GUILayout* l() const { return l_.get(); }
  // The widget named `name` (a failure when there is none).
  GUIWidget* W(const char* name) const {
    GUIWidget* w = GUIFindWidget(l_.get(), name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  int Code(const char* name) const { return W(name)->user_code; }
  // The value text of a data field.
  std::string Get(const char* name) const {
    char buf[256] = "";
    EXPECT_EQ(GUIGetDFTextByCode(l_.get(), Code(name), buf, sizeof buf), 0) << name;
    return buf;
  }

 protected:
  GUILayoutPtr l_;
};
