// The tool's main window on the headless window system, in this process:
// the fill from the configuration file, the change counter, saving and the
// form check, files the reader refuses, the status refresh and its enable
// rules, the tab keys, the File menu, the edit codes and the elapsed-time
// texts. The live tests of the installed tool (main_window_live_test.cpp)
// drive the same window on a real display.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/config.h"
#include "engine/config_form.h"
#include "engine/config_writer.h"
#include "engine/work_file.h"
#include "gui/client_prefs.h"
#include "gui/fields.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/message_box.h"
#include "gui/window_system.h"
#include "platform/named_mutex.h"
#include "runtime/print.h"
#include "service/service_ops.h"
#include "tests/support/lines.h"
#include "tests/support/temp_system.h"
#include "tests/tool/tool_test_util.h"
#include "tool/gui_client.h"
#include "tool/main_window.h"
#include "tool/service_modes.h"
#include "tool/test_connection.h"

namespace {

const char kConfigRel[] = "home-tq/TQUpdate/Config/tqupd-cnf.txt";

class ToolWindow : public testing::Test {
 public:
  void SetUp() override {
    GUISetWindowOps(PlatWindowHeadless());
    RVSetClientKind("WIN64-GUI");
    GUIInstallMessageBoxes();
    ToolInstallFontFile(sys_);
  }
  void TearDown() override {
    GUIClientFree();
    GUIShutdown();
    GUIFreeClientPrefs();
    UpdFreeConfig();
  }

  // Starts the window with `config` as the configuration file (null: none)
  // from the layouts of `dir`, as the tool prepares it.
  GUILayout* Start(const char* config, const std::string& dir = TQ_SOURCE_DIR "/dist/xml",
                   const char* file = "tqupdcnf.xml") {
    if (config) sys_.WriteFile(kConfigRel, config);
    ToolSetMessage("");
    GUISetLayoutDir(dir.c_str());
    record_ = GUIClientNewRecord(file);
    record_.command_hook = ToolCommandHook;
    record_.menu_hook = ToolMenuHook;
    if (GUIClientStart(&record_) != 0) return nullptr;
    layout_ = GUIClientLayout();
    ToolPrepareWindow(layout_);
    return layout_;
  }

  std::string Field(int code) {
    char text[8192] = "";
    GUIGetDFTextByCode(layout_, code, text, sizeof text);
    return text;
  }
  PlatControl* Control(int code) {
    GUIWidget* w = GUIFindByCode(layout_, code);
    return w ? w->control : nullptr;
  }
  int Enabled(int code) { return PlatHeadlessControlState(Control(code))->enabled; }
  std::string Status(int part) {
    const PlatHeadlessWindow* w = PlatHeadlessWindowState(layout_->window);
    return part < static_cast<int>(w->status.size()) ? w->status[static_cast<size_t>(part)] : "<none>";
  }
  std::string Focused() {
    // Without a running loop a focus is only remembered as the first input.
    PlatControl* c = GUIWindowOps()->focused_control(layout_->window);
    for (auto& w : layout_->widgets)
      if (c && w->control == c) return w->name;
    return layout_->first_input ? layout_->first_input->name : "";
  }
  void Click(int code) { PlatHeadlessClick(Control(code), 0); }
  std::string ConfigText() { return sys_.ReadFile(kConfigRel); }

  TempSystem sys_;
  GUIClientStartRecord record_;
  GUILayout* layout_ = nullptr;
};

// Lines of a configuration text that are not comments.
std::vector<std::string> Statements(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : TqSplitLines(text))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

}  // namespace

// Every field shows its text of the file; the window starts unchanged.
TEST_F(ToolWindow, FillShowsTheFile) {
  ASSERT_NE(Start(RoundTripConfig().c_str()), nullptr);
  const struct {
    int code;
    const char* text;
  } fields[] = {
      {3000, "http"},     {3001, "updates.example:8080"}, {3002, "alice"},    {3003, "s3cret"},
      {3004, "s3cret"},   {3005, "/pub/updscript.txt"},   {3006, "Prompt"},   {3007, "5 Min"},
      {3008, "5 Medium"}, {3009, "False"},
      // 10pm-2am: one row for both halves of the window split at midnight.
      {3020, "22:00:00"}, {3030, "02:00:00"}, {3040, "2 Hour"}, {3055, "None"},   {3060, "None"},
      {3021, "04:00:00"}, {3031, "06:00:00"}, {3041, "30 Min"}, {3056, "Sunday"}, {3061, "15"},
      {3022, "12:00:00"}, {3032, "23:59:59"}, {3042, "4 Hour"}, {3023, ""},       {3043, ""},
  };
  for (const auto& f : fields) EXPECT_EQ(Field(f.code), f.text) << f.code;
  EXPECT_EQ(layout_->title, "TQ Update Configuration (64bit)");
  EXPECT_EQ(Status(0), "Config File Unchanged");
  EXPECT_EQ(ToolMessage(), "");
  EXPECT_EQ(Enabled(TOOL_DFSAVECONFIG), 0);
  EXPECT_EQ(Enabled(TOOL_DFTEST), 1);
  EXPECT_EQ(ToolChangeCount(), 0);
}

// Two typed characters are two changes; saving writes the edited form, keeps
// the old file as "-bu" and enables the test again.
TEST_F(ToolWindow, EditAndSave) {
  std::string original = RoundTripConfig();
  ASSERT_NE(Start(original.c_str()), nullptr);
  PlatHeadlessType(Control(3001), "xy");
  EXPECT_EQ(Status(0), "Config File Modified, NChanges: 2");
  EXPECT_EQ(ToolChangeCount(), 2);
  EXPECT_EQ(Enabled(TOOL_DFTEST), 0);
  EXPECT_EQ(Enabled(TOOL_DFSAVECONFIG), 1);
  EXPECT_EQ(ConfigText(), original);

  UpdFormValues edited = ToolReadForm(layout_);
  EXPECT_EQ(edited.server, "updates.example:8080xy");
  Click(TOOL_DFSAVECONFIG);
  EXPECT_EQ(Status(0), "Config File Saved");
  EXPECT_EQ(ToolMessage(), "");
  EXPECT_EQ(ToolChangeCount(), 0);
  EXPECT_EQ(Enabled(TOOL_DFTEST), 1);
  EXPECT_EQ(Enabled(TOOL_DFSAVECONFIG), 0);
  EXPECT_EQ(sys_.ReadFile(std::string(kConfigRel) + "-bu"), original);
  // The file is the writer's text of the edited form, but for the header's
  // stamp and the password's key letters, which follow the time.
  std::vector<std::string> saved = Statements(ConfigText());
  std::vector<std::string> expected = Statements(UpdConfigText(&edited, 0, "someone"));
  ASSERT_EQ(saved.size(), expected.size());
  for (size_t i = 0; i < saved.size(); ++i)
    if (saved[i].rfind("Password", 0) != 0) {
      EXPECT_EQ(saved[i], expected[i]);
    }
  // Read back, the file gives the same form.
  UpdFormValues reread;
  ASSERT_EQ(UpdFormLoad(&reread), 0);
  EXPECT_EQ(reread.password, "s3cret");
  EXPECT_EQ(reread.server, edited.server);
  EXPECT_EQ(reread.rows[1].day_of_month, "15");
}

// OK without changes closes and writes nothing; Cancel and Escape close
// without saving what was typed.
TEST_F(ToolWindow, CloseWithoutWriting) {
  const struct {
    const char* name;
    bool type_first;
    void (*close)(ToolWindow*);
  } cases[] = {
      {"OK unchanged", false, [](ToolWindow* t) { t->Click(TOOL_DFOK); }},
      {"Cancel after typing", true, [](ToolWindow* t) { t->Click(TOOL_DFCANCEL); }},
      {"Escape after typing", true,
       [](ToolWindow* t) { PlatHeadlessKey(t->layout_->window, PLAT_KEY_ESCAPE, 0); }},
      {"window closed after typing", true,
       [](ToolWindow* t) { PlatHeadlessCloseRequest(t->layout_->window); }},
  };
  for (const auto& c : cases) {
    std::string original = RoundTripConfig();
    ASSERT_NE(Start(original.c_str()), nullptr) << c.name;
    struct stat before;
    ASSERT_EQ(::stat(sys_.path(kConfigRel).c_str(), &before), 0);
    if (c.type_first) PlatHeadlessType(Control(3001), "z");
    c.close(this);
    EXPECT_EQ(layout_->window, nullptr) << c.name;
    struct stat after;
    ASSERT_EQ(::stat(sys_.path(kConfigRel).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name;
    EXPECT_EQ(ConfigText(), original) << c.name;
    EXPECT_FALSE(sys_.ReadFile(std::string(kConfigRel) + "-bu").size()) << c.name;
    GUIClientFree();
  }
}

// The form check: each failure shows its message, focuses its field,
// sounds the bell and leaves the file alone; OK stays open.
TEST_F(ToolWindow, FormCheckFailures) {
  const struct {
    const char* name;
    int field;        // emptied or typed into
    const char* text; // typed after emptying (null: emptied only)
    int button;
    const char* message;
    const char* focus;
  } cases[] = {
      {"no server (save)", 3001, nullptr, TOOL_DFSAVECONFIG, "Server is mandatory", "DFSERVER"},
      {"no server (OK)", 3001, nullptr, TOOL_DFOK, "Server is mandatory", "DFSERVER"},
      {"no script", 3005, nullptr, TOOL_DFSAVECONFIG, "Script filename is mandatory", "DFSCRIPTFILENAME"},
      {"password mismatch", 3004, "other", TOOL_DFSAVECONFIG, "Password Mismatch", "DFCONFIRMPASSWORD"},
      {"no password", 3003, nullptr, TOOL_DFOK, "Password is mandatory with username", "DFPASSWORD"},
      {"blank user", 3002, " bob", TOOL_DFOK, "Invalid Username:  bob", "DFUSERNAME"},
      {"no schedule", 3020, nullptr, TOOL_DFSAVECONFIG, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string original = RoundTripConfig();
    ASSERT_NE(Start(original.c_str()), nullptr) << c.name;
    PlatHeadlessType(Control(c.field), "q");  // one change at least
    GUISetDFTextByCode(layout_, c.field, c.text ? c.text : "");
    if (c.field == 3020) {
      for (int r = 1; r < kUpdFormRows; ++r) GUISetDFTextByCode(layout_, 3020 + r, "");
    }
    int bells = PlatHeadlessBellCount();
    Click(c.button);
    std::string message = c.message ? c.message : "Must Specify at least one schedule";
    EXPECT_EQ(ToolMessage(), message) << c.name;
    EXPECT_EQ(Focused(), c.focus ? c.focus : "DFSTARTTIME0") << c.name;
    EXPECT_EQ(PlatHeadlessBellCount(), bells + 1) << c.name;
    EXPECT_NE(layout_->window, nullptr) << c.name;
    EXPECT_EQ(ConfigText(), original) << c.name;
    EXPECT_GT(ToolChangeCount(), 0) << c.name;
    GUIClientFree();
  }
}

// A save that cannot write: the writer's message, no bell for Save, a bell
// and an open window for OK; the old file stays.
TEST_F(ToolWindow, FailedWriteKeepsTheFile) {
  ASSERT_NE(Start(nullptr), nullptr);  // no file: the fresh values
  ASSERT_EQ(::mkdir(sys_.path("home-tq/TQUpdate").c_str(), 0755) == 0 || errno == EEXIST, true);
  sys_.WriteFile("home-tq/TQUpdate/Config", "a file where the folder belongs");
  GUISetDFTextByCode(layout_, 3000, "http");
  GUISetDFTextByCode(layout_, 3001, "srv");
  PlatHeadlessType(Control(3005), "/u.txt");
  int bells = PlatHeadlessBellCount();
  Click(TOOL_DFSAVECONFIG);
  EXPECT_EQ(ToolMessage().rfind("Error: ", 0), 0u) << ToolMessage();
  EXPECT_NE(ToolMessage().find(" creating file: " + sys_.path(kConfigRel)), std::string::npos) << ToolMessage();
  EXPECT_EQ(PlatHeadlessBellCount(), bells);
  EXPECT_GT(ToolChangeCount(), 0);
  Click(TOOL_DFOK);
  EXPECT_EQ(PlatHeadlessBellCount(), bells + 1);
  EXPECT_NE(layout_->window, nullptr);
  EXPECT_EQ(sys_.ReadFile("home-tq/TQUpdate/Config"), "a file where the folder belongs");
}

// Files the reader refuses: the fresh values, the reader's message in
// DFMESSAGE, nothing written until Save. Files it takes show what they
// hold; a value too long for its field is named.
TEST_F(ToolWindow, FilesTheReaderRefusesOrCuts) {
  static const char kBinary[] = "Protocol http\nServer \xff\xfe\0\x01s\nScript\0 /x\n";
  const struct {
    const char* name;
    std::string text;
    const char* message;  // how DFMESSAGE begins ("": empty)
    bool refused;         // the fresh values are shown
  } cases[] = {
      {"missing file", "", "Unable to read config file: ", true},
      {"bad protocol", "Protocol gopher\nServer s\nScript /x\n", "No Protocol Specified", true},
      {"binary bytes", std::string(kBinary, sizeof kBinary - 1),
       "Script has not been specified", true},
      {"garbage schedules", "Protocol http\nServer s\nScript /x\nSchedule \x01\x02zz==,,\nSchedule StartTime=99pm\n",
       "", false},
      {"password not in stored form", "Protocol http\nServer s\nScript /x\nUser bob\nPassword plain\n", "", false},
      {"5000-character server", "Protocol http\nServer " + std::string(5000, 's') + "\nScript /x\n",
       "Value too long for DFSERVER - cut to 60 characters", false},
  };
  UpdFormValues fresh;
  UpdFormFresh(&fresh);
  for (const auto& c : cases) {
    if (c.text.empty()) ::unlink(sys_.path(kConfigRel).c_str());
    else sys_.WriteFile(kConfigRel, c.text);
    ASSERT_NE(Start(nullptr), nullptr) << c.name;
    UpdFormValues shown = ToolReadForm(layout_);
    if (*c.message) {
      EXPECT_EQ(ToolMessage().rfind(c.message, 0), 0u) << c.name << ": " << ToolMessage();
    } else {
      EXPECT_EQ(ToolMessage(), "") << c.name;
    }
    if (c.refused) {
      EXPECT_EQ(shown.server, fresh.server) << c.name;
      EXPECT_EQ(shown.install_type, fresh.install_type) << c.name;
      EXPECT_EQ(shown.rows[0].start_time, fresh.rows[0].start_time) << c.name;
    } else {
      EXPECT_EQ(shown.server.substr(0, 1), "s") << c.name;
    }
    EXPECT_EQ(sys_.ReadFile(kConfigRel), c.text) << c.name;
    EXPECT_FALSE(sys_.ReadFile(std::string(kConfigRel) + "-bu").size()) << c.name;
    EXPECT_EQ(Status(0), "Config File Unchanged") << c.name;
    GUIClientFree();
  }
}

// Not installed, no worker: install enabled, start and stop not; a worker
// holding the work mutex shows as running and disables the test.
TEST_F(ToolWindow, StatusWithoutService) {
  ASSERT_NE(Start(RoundTripConfig().c_str()), nullptr);
  EXPECT_EQ(Field(TOOL_DFINSTALLMSG), "TQUpdateD64 - Not Installed");
  EXPECT_EQ(Field(TOOL_DFRUNMSG), "TQUpdateD64 - Not Running");
  const struct {
    int code;
    int enabled;
  } idle[] = {{TOOL_DFINSTALL, 1}, {TOOL_DFSTART, 0}, {TOOL_DFSTOP, 0}, {TOOL_DFREMOVE, 0},
              {TOOL_DFUPDATEOPTIONS, 0}, {TOOL_DFAUTOSTART, 1}, {TOOL_DFTEST, 1}};
  for (const auto& e : idle) EXPECT_EQ(Enabled(e.code), e.enabled) << e.code;
  EXPECT_EQ(Field(TOOL_DFAUTOSTART), "True");

  PlatMutex* worker = PlatMutexCreate(UpdWorkMutexName().c_str(), nullptr);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(ToolRefreshStatus(layout_), 1);
  EXPECT_EQ(Field(TOOL_DFRUNMSG), "TQUpdateD64 - Running");
  const struct {
    int code;
    int enabled;
  } busy[] = {{TOOL_DFSTART, 0}, {TOOL_DFSTOP, 0}, {TOOL_DFREMOVE, 0},
              {TOOL_DFUPDATEOPTIONS, 0}, {TOOL_DFAUTOSTART, 0}, {TOOL_DFTEST, 0}};
  for (const auto& e : busy) EXPECT_EQ(Enabled(e.code), e.enabled) << e.code;
  // Saving while a worker runs leaves the test disabled.
  PlatHeadlessType(Control(3001), "a");
  Click(TOOL_DFSAVECONFIG);
  EXPECT_EQ(Status(0), "Config File Saved");
  EXPECT_EQ(Enabled(TOOL_DFTEST), 0);
  PlatMutexClose(worker);
  EXPECT_EQ(ToolRefreshStatus(layout_), 0);
  EXPECT_EQ(Enabled(TOOL_DFTEST), 1);
}

// KD_USER3 to KD_USER6 select pages (none past the last); File gets
// "E&xit" first, which closes the window; unknown codes tell their number.
TEST_F(ToolWindow, KeysAndMenus) {
  ASSERT_NE(Start(RoundTripConfig().c_str()), nullptr);
  GUIWidget* folder = GUIFindByCode(layout_, TOOL_PNLMAINTABF);
  ASSERT_NE(folder, nullptr);
  const struct {
    int fkey;  // Alt+F<n> in the shipped layout
    int page;
  } keys[] = {{2, 1}, {3, 2}, {5, 2}, {1, 0}};
  for (const auto& k : keys) {
    PlatHeadlessKey(layout_->window, PLAT_KEY_F1 + k.fkey - 1, PLAT_MOD_ALT);
    EXPECT_EQ(folder->current_tab, k.page) << "F" << k.fkey;
  }
  PlatHeadlessOpenMenu(layout_->window, 0);
  const auto& items = PlatHeadlessWindowState(layout_->window)->menu_items[0];
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].text, "E&xit");
  EXPECT_EQ(items[0].command, kGUIClientExit);
  EXPECT_EQ(GUIClientAboutText(), std::string("Version 6.7.5-01 - ") + GUIClientBuildDate());
  PlatHeadlessPickMenu(layout_->window, kGUIClientExit);
  EXPECT_EQ(layout_->window, nullptr);
}

// A layout without PNLMAINTABF (nor most other names): the tab keys only
// beep; what the layout has still works.
TEST_F(ToolWindow, LayoutWithoutNames) {
  sys_.WriteFile("xml/tqupdcnf.xml",
                 "<Layout Name='small'><KeyTable><KeyDef Name='KD_USER3' Key='F1' Alt='True'/></KeyTable>"
                 "<StatusBar Parts='50:50'/><Panel Type='VRowCol'>"
                 "<DField Type='Text' Name='DFSERVER' Format='x(60)'/><DField Type='Label' Name='DFMESSAGE' Text=' '/>"
                 "<DField Type='PushB' Name='DFSAVECONFIG' Text='Save'/></Panel></Layout>");
  ASSERT_NE(Start(RoundTripConfig().c_str(), sys_.path("xml")), nullptr);
  EXPECT_EQ(Field(3001), "updates.example:8080");
  int bells = PlatHeadlessBellCount();
  PlatHeadlessKey(layout_->window, PLAT_KEY_F1, PLAT_MOD_ALT);
  EXPECT_EQ(PlatHeadlessBellCount(), bells + 1);
  // The fields the layout lacks keep their values through a save.
  PlatHeadlessType(Control(3001), "9");
  Click(TOOL_DFSAVECONFIG);
  EXPECT_EQ(ToolMessage(), "");
  UpdFormValues reread;
  ASSERT_EQ(UpdFormLoad(&reread), 0);
  EXPECT_EQ(reread.server, "updates.example:80809");
  EXPECT_EQ(reread.user, "alice");
  EXPECT_EQ(reread.rows[1].day_of_week, "Sunday");
}

// A malformed or missing layout: "Cannot Build GUI: Reason: %s" with the
// reader's text, and the start-up fails.
TEST_F(ToolWindow, LayoutThatCannotBeBuilt) {
  sys_.WriteFile("xml/tqupdcnf.xml", "<Layout><Panel></Layout>");
  EXPECT_EQ(Start(nullptr, sys_.path("xml")), nullptr);
  EXPECT_EQ(std::string(PlatHeadlessLastBox()->caption), "TQ Error");
  EXPECT_EQ(std::string(PlatHeadlessLastBox()->text).rfind("Cannot Build GUI: Reason: ParseError at line: 1", 0), 0u)
      << PlatHeadlessLastBox()->text;
  EXPECT_EQ(Start(nullptr, sys_.path("nowhere")), nullptr);
  EXPECT_EQ(std::string(PlatHeadlessLastBox()->text),
            "Cannot Build GUI: Reason: Cannot open file: " + sys_.path("nowhere") + "/tqupdcnf.xml");
}

// The edit codes work on the focused text field: select all, copy, paste
// into another field, cut, undo, delete; each change is counted.
TEST_F(ToolWindow, EditCodesOnTheFocusedField) {
  ASSERT_NE(Start(RoundTripConfig().c_str()), nullptr);
  PlatHeadlessFocus(Control(3001));
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientSelectAll), 0);
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientCopy), 0);
  EXPECT_EQ(PlatHeadlessClipboard(), "updates.example:8080");
  PlatHeadlessFocus(Control(3005));
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientSelectAll), 0);
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientPaste), 0);
  EXPECT_EQ(Field(3005), "updates.example:8080");
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientUndo), 0);
  EXPECT_EQ(Field(3005), "/pub/updscript.txt");
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientSelectAll), 0);
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientCut), 0);
  EXPECT_EQ(Field(3005), "");
  EXPECT_EQ(PlatHeadlessClipboard(), "/pub/updscript.txt");
  EXPECT_EQ(ToolChangeCount(), 3);
  // A password field never gives its text away.
  PlatHeadlessFocus(Control(3003));
  GUIClientEditCode(layout_, kGUIClientSelectAll);
  GUIClientEditCode(layout_, kGUIClientCopy);
  EXPECT_EQ(PlatHeadlessClipboard(), "/pub/updscript.txt");
  // Not a text field, or no code of an edit: nothing.
  PlatHeadlessFocus(Control(3000));
  EXPECT_EQ(GUIClientEditCode(layout_, kGUIClientCopy), -1);
  EXPECT_EQ(GUIClientEditCode(layout_, 27406), -1);
}

// The elapsed time: hours, minutes and seconds, each at least two digits.
TEST(ToolElapsed, Texts) {
  const struct {
    long seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},     {1, "00:00:01"},      {9, "00:00:09"},      {59, "00:00:59"},
      {60, "00:01:00"},    {65, "00:01:05"},     {3599, "00:59:59"},   {3600, "01:00:00"},
      {86399, "23:59:59"}, {360000, "100:00:00"}, {-5, "00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolElapsedText(c.seconds), c.text) << c.seconds;
}

// View Log and View Config open their files with the desktop's viewer
// (xdg-open on PATH, detached); without one, DFMESSAGE names the file.
TEST_F(ToolWindow, ViewersOpenTheFiles) {
  ASSERT_NE(Start(RoundTripConfig().c_str()), nullptr);
  std::string bin = sys_.path("viewer-bin");
  sys_.WriteFile("viewer-bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + sys_.path("opened.txt") + "\"\n");
  ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
  sys_.SetEnv("PATH", bin.c_str());
  Click(TOOL_DFVIEWLOG);
  Click(TOOL_DFVIEWCONFIG);
  EXPECT_EQ(ToolMessage(), "");
  std::string expected = sys_.home() + "/TQUpdate/Log/tqupd-log.txt\n" + sys_.home() + "/TQUpdate/Config/tqupd-cnf.txt\n";
  std::string opened;
  for (int i = 0; i < 200 && opened.size() < expected.size(); ++i) {
    opened = sys_.ReadFile("opened.txt");
    if (opened.size() < expected.size()) ::usleep(20000);
  }
  // Detached: the two may finish in either order.
  EXPECT_TRUE(opened == expected ||
              opened == sys_.home() + "/TQUpdate/Config/tqupd-cnf.txt\n" + sys_.home() + "/TQUpdate/Log/tqupd-log.txt\n")
      << opened;

  sys_.SetEnv("PATH", sys_.path("empty-bin").c_str());
  Click(TOOL_DFVIEWLOG);
  EXPECT_EQ(ToolMessage(), "Cannot Start Viewer For: " + sys_.home() + "/TQUpdate/Log/tqupd-log.txt");
}
