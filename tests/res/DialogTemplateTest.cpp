/*
 * Holds the main dialog and the about box to literal numbers, captions, positions and flags, so
 * that a change to a template has to be repeated here on purpose. A template's controls are viewed
 * as a span in template order, and the small lookup helpers search that span by number or by flag.
 * The status rows are checked in two steps: the literal row table against the template, then the
 * named tables against the literal one. A parameterised test adds exact entries, and the about box
 * is compared whole. The tests share only constants, so they can run in any order.
 */
#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "res/ResourceIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using res::ControlKind;
using res::ControlTemplate;
using res::NO_ID;

// Nothing is copied: the span, and any pointer taken from it, refers to the template's own array
// and is valid only as long as that array is.
std::span<const ControlTemplate> Controls(const res::DialogTemplate& dialog) {
  return {dialog.controls, static_cast<std::size_t>(dialog.controlCount)};
}

std::span<const ControlTemplate> MainControls() { return Controls(res::MainDialogTemplate()); }

// Counts instead of finding, so that a missing number (0) and a doubled one (2) both differ from
// the expected 1. The numbering rule test also uses it to show that a number is unused.
int CountId(int id) {
  auto controls = MainControls();
  return static_cast<int>(
      std::count_if(controls.begin(), controls.end(), [id](const ControlTemplate& c) { return c.id == id; }));
}

// Gives the first match in template order, or nullptr if the number is absent, so a caller has to
// establish that the control exists before dereferencing. NO_ID is no use here: several controls
// share it and only the first would be found.
const ControlTemplate* FindById(int id) {
  for (const auto& c : MainControls()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The predicate is a plain function pointer, so only lambdas without captures can be passed. A
// matching control without number adds NO_ID to the list, so a flag set on a heading or group box
// by mistake also breaks the expected list.
std::vector<int> IdsWhere(bool (*pred)(const ControlTemplate&)) {
  std::vector<int> ids;
  for (const auto& c : MainControls()) {
    if (pred(c)) ids.push_back(c.id);
  }
  return ids;
}

// Status rows by slot: label, lamp placeholder, progress bar, kind text, size text.
struct RowIds {
  int label, lamp, bar, kind, size;
};
// Written out as literals, because the first two rows do not follow the rule of the later six:
// their bars are 1004 and 1005 and their lamps 1006 and 1007. Each entry follows the field order
// of RowIds, not ascending numbers.
constexpr RowIds ROWS[8] = {
    {1012, 1006, 1004, 1021, 1015}, {1013, 1007, 1005, 1022, 1019}, {1037, 1036, 1034, 1039, 1038},
    {1043, 1042, 1040, 1045, 1044}, {1049, 1048, 1046, 1051, 1050}, {1055, 1054, 1052, 1057, 1056},
    {1061, 1060, 1058, 1063, 1062}, {1067, 1066, 1064, 1069, 1068},
};

// The number is compared with a literal as well as with the named constant, so changing constant
// and template together still fails.
TEST(MainDialogTemplate, DialogHeader) {
  const auto& d = res::MainDialogTemplate();
  EXPECT_EQ(d.id, 102);
  EXPECT_EQ(d.id, res::IDD_PLENWICK_DIALOG);
  EXPECT_STREQ(d.caption, "QUILLON Downloader Program (Rev1_00)");
  EXPECT_EQ(d.w, 534);
  EXPECT_EQ(d.h, 383);
  EXPECT_STREQ(d.fontFace, "Microsoft Sans Serif");
  EXPECT_EQ(d.pointSize, 8);
}

// Other tests turn captions into std::string or pass them to strcmp, which is undefined for a null
// pointer. A control without text therefore has "" as its caption, as the lamps and edits do.
TEST(MainDialogTemplate, EveryControlHasACaption) {
  for (const auto& c : MainControls()) {
    EXPECT_NE(c.caption, nullptr) << "control " << c.id;
  }
}

// The template order, a control without number named by its caption.
TEST(MainDialogTemplate, ControlsAreInTemplateOrder) {
  // Order matters as much as content: on Windows it sets the tab order and where a radio group
  // ends. Comparing whole lists also catches an added or dropped control.
  const std::vector<std::string> expected = {
      "Select Model", "1071", "1024", "1023",  "1070",   "1072",     "DB",
      "1004",         "1005", "1006", "1007",  "1008",   "1009",     "1010",
      "1011",         "1012", "1013", "1014",  "1015",   "VOICE",    "1016",
      "1017",         "1018", "1019", "NO",    "Status", "Progress", "Current Update Kind",
      "Updated size", "1021", "1022", "IMAGE", "1025",   "1026",     "1027",
      "DEMO",         "1028", "1029", "1030",  "FW",     "1031",     "1032",
      "1033",         "1034", "1036", "1037",  "1038",   "1039",     "1040",
      "1042",         "1043", "1044", "1045",  "1046",   "1048",     "1049",
      "1050",         "1051", "1052", "1054",  "1055",   "1056",     "1057",
      "1058",         "1060", "1061", "1062",  "1063",   "1064",     "1066",
      "1067",         "1068", "1069"};
  std::vector<std::string> actual;
  for (const auto& c : MainControls()) {
    actual.push_back(c.id == NO_ID ? std::string(c.caption) : std::to_string(c.id));
  }
  EXPECT_EQ(actual, expected);
}

TEST(MainDialogTemplate, NumberedControlsAreUnique) {
  std::set<int> seen;
  // NO_ID is left out because many controls share it. For the rest, insert() reports false in
  // second when the number was already there.
  for (const auto& c : MainControls()) {
    if (c.id != NO_ID) {
      EXPECT_TRUE(seen.insert(c.id).second) << "control " << c.id << " twice";
    }
  }
}

TEST(MainDialogTemplate, StatusRowsHaveTheirNumbersKindsAndColumns) {
  struct Column {
    const char* name;
    // A pointer to member lets one loop serve all five columns: for slot 2 and &RowIds::bar,
    // ROWS[2].*col.id is 1034.
    int RowIds::*id;
    ControlKind kind;
    int x, w, h;
    std::uint32_t flags;
  };
  const Column columns[] = {
      {"label", &RowIds::label, ControlKind::StaticText, 68, 18, 8, res::AlignLeft},
      {"lamp", &RowIds::lamp, ControlKind::StaticPicture, 107, 15, 13, res::None},
      {"bar", &RowIds::bar, ControlKind::ProgressBar, 143, 147, 13, res::Border},
      {"kind", &RowIds::kind, ControlKind::StaticText, 295, 79, 8, res::AlignCenter},
      {"size", &RowIds::size, ControlKind::StaticText, 379, 83, 8, res::AlignCenter},
  };
  for (int slot = 0; slot < 8; ++slot) {
    for (const auto& col : columns) {
      const int id = ROWS[slot].*col.id;
      SCOPED_TRACE(std::string("slot ") + std::to_string(slot) + " " + col.name + " " + std::to_string(id));
      // Has to be an ASSERT: it leaves the test before the next line could dereference a null
      // pointer.
      ASSERT_EQ(CountId(id), 1);
      const ControlTemplate& c = *FindById(id);
      EXPECT_EQ(c.kind, col.kind);
      EXPECT_EQ(c.x, col.x);
      // Two entries are one unit narrower than the rest of their column: the bar of slot 6 (1058)
      // is 146 wide, not 147, and the kind text of slot 0 (1021) is 78, not 79.
      const bool narrowBar = slot == 6 && col.id == &RowIds::bar;
      const bool narrowKind = slot == 0 && col.id == &RowIds::kind;
      EXPECT_EQ(c.w, narrowBar ? 146 : narrowKind ? 78 : col.w);
      EXPECT_EQ(c.h, col.h);
      EXPECT_EQ(c.flags, col.flags);
    }
    // Slots count from 0 and labels from 1, so slot 0 reads "No 1.". The lookups below need no
    // null check, since all five numbers of this slot passed the ASSERT in the loop above.
    const std::string label = "No " + std::to_string(slot + 1) + ".";
    EXPECT_STREQ(FindById(ROWS[slot].label)->caption, label.c_str());
    EXPECT_STREQ(FindById(ROWS[slot].kind)->caption, ".");
    EXPECT_STREQ(FindById(ROWS[slot].size)->caption, "/");
    EXPECT_STREQ(FindById(ROWS[slot].lamp)->caption, "");
  }
}

// The row test has tied ROWS to the template, so agreement here means that the named tables lead
// to those same controls, slot by slot.
TEST(MainDialogTemplate, NamedRowTablesMatchTheRows) {
  for (int slot = 0; slot < 8; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(res::id::RowLabel[slot], ROWS[slot].label);
    EXPECT_EQ(res::id::LampPlaceholder[slot], ROWS[slot].lamp);
    EXPECT_EQ(res::id::ProgressBar[slot], ROWS[slot].bar);
    EXPECT_EQ(res::id::KindText[slot], ROWS[slot].kind);
    EXPECT_EQ(res::id::SizeText[slot], ROWS[slot].size);
  }
}

TEST(MainDialogTemplate, RowsThreeToEightFollowTheNumberingRule) {
  for (int n = 3; n <= 8; ++n) {
    SCOPED_TRACE(n);
    // Each row from the third on takes a block of six numbers. For n = 5, b is 1034 + 12 = 1046:
    // bar 1046, lamp 1048, label 1049, size 1050, kind 1051. The second number of the block, here
    // 1047, belongs to no control.
    const int b = 1034 + 6 * (n - 3);
    const int slot = n - 1;
    EXPECT_EQ(res::id::ProgressBar[slot], b);
    EXPECT_EQ(res::id::LampPlaceholder[slot], b + 2);
    EXPECT_EQ(res::id::RowLabel[slot], b + 3);
    EXPECT_EQ(res::id::SizeText[slot], b + 4);
    EXPECT_EQ(res::id::KindText[slot], b + 5);
    EXPECT_EQ(CountId(b + 1), 0);
  }
}

TEST(MainDialogTemplate, NamedSelectionControlsMatchTheirCaptions) {
  const struct {
    int id;
    int number;
    const char* caption;
  } cases[] = {
      {res::id::ModelKtA1, 1071, "KT-A1"},
      {res::id::ModelKtB2, 1024, "KT-B2"},
      {res::id::ModelKtC3C4, 1023, "KT-C3      KT-C4"},
      {res::id::ModelKtD5, 1070, "KT-D5"},
      {res::id::ModelKtE6, 1072, "KT-E6"},
      {res::id::DbUpdateBox, 1008, "UPDATE"},
      {res::id::DbPath, 1009, ""},
      {res::id::DbFileSelect, 1010, "DB FILE SELECT"},
      {res::id::VoiceUpdateBox, 1016, "UPDATE"},
      {res::id::VoicePath, 1017, ""},
      {res::id::VoiceFileSelect, 1018, "VOICE FILE SELECT"},
      {res::id::ImageUpdateBox, 1025, "UPDATE"},
      {res::id::ImagePath, 1026, ""},
      {res::id::ImageFileSelect, 1027, "IMAGE FILE SELECT"},
      {res::id::DemoUpdateBox, 1028, "UPDATE"},
      {res::id::DemoPath, 1029, ""},
      {res::id::DemoFileSelect, 1030, "DEMO FILE SELECT"},
      {res::id::FwUpdateBox, 1031, "UPDATE"},
      {res::id::FwPath, 1032, ""},
      {res::id::FwFileSelect, 1033, "FW FILE SELECT"},
      {res::id::UsbStatusBox, 1011, "USB Status"},
      {res::id::BatchUpdate, 1014, "Batch Update"},
  };
  // The control is looked up by the literal number, not by the named constant, so a wrong constant
  // and a wrong caption show up as separate failures.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.number);
    EXPECT_EQ(k.id, k.number);
    const ControlTemplate* c = FindById(k.number);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->caption, k.caption);
  }
  // The position in these tables carries meaning, so the order is compared too. std::equal takes
  // its length from the literal list: the named table must have at least five entries, and any
  // beyond that are not looked at.
  const int models[] = {1071, 1024, 1023, 1070, 1072};
  EXPECT_TRUE(std::equal(std::begin(models), std::end(models), std::begin(res::id::ModelRadio)));
  // Kind order DB, VOICE, IMAGE, DEMO, FW.
  const int boxes[] = {1008, 1016, 1025, 1028, 1031};
  const int edits[] = {1009, 1017, 1026, 1029, 1032};
  const int buttons[] = {1010, 1018, 1027, 1030, 1033};
  EXPECT_TRUE(std::equal(std::begin(boxes), std::end(boxes), std::begin(res::id::UpdateBox)));
  EXPECT_TRUE(std::equal(std::begin(edits), std::end(edits), std::begin(res::id::PathEdit)));
  EXPECT_TRUE(std::equal(std::begin(buttons), std::end(buttons), std::begin(res::id::FileSelect)));
}

// Three controls for each of the five file kinds plus Batch Update (1014), which comes before the
// VOICE controls. Disabled ones are listed as well, since the flag is independent of the state.
TEST(MainDialogTemplate, TabStopsInOrder) {
  EXPECT_EQ(IdsWhere([](const ControlTemplate& c) { return (c.flags & res::TabStop) != 0; }),
            (std::vector<int>{1008, 1009, 1010, 1014, 1016, 1017, 1018, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032,
                              1033}));
}

// Windows by default gives the focus to the first control that can take it when a dialog opens.
// The update box 1008 comes earlier but is disabled, so the search passes over it to 1009. The
// return ends the test at the first hit, so the failure below is reached only if there is none.
TEST(MainDialogTemplate, FirstEnabledTabStopIsTheDbPathEdit) {
  for (const auto& c : MainControls()) {
    if ((c.flags & res::TabStop) && !(c.flags & res::Disabled)) {
      EXPECT_EQ(c.id, 1009);
      return;
    }
  }
  ADD_FAILURE() << "no enabled tab stop";
}

TEST(MainDialogTemplate, OnlyTheDemoGroupAndTwoRadiosLieRightOfTheWindow) {
  const int width = res::MainDialogTemplate().w;
  const int height = res::MainDialogTemplate().h;
  std::vector<std::string> outside;
  for (const auto& c : MainControls()) {
    // Only a control that starts at or beyond the right edge counts as outside: 1028 at x = 554
    // does, with a width of 534. One that starts inside must also end inside, so a control
    // straddling the edge fails.
    if (c.x >= width) {
      outside.push_back(c.id == NO_ID ? std::string(c.caption) : std::to_string(c.id));
    } else {
      EXPECT_LE(c.x + c.w, width) << c.id << " " << c.caption;
      EXPECT_LE(c.y + c.h, height) << c.id << " " << c.caption;
    }
  }
  EXPECT_EQ(outside, (std::vector<std::string>{"1023", "1072", "DEMO", "1028", "1029", "1030"}));
}

// The hidden 1071 still carries the Group flag that opens the radio group, so hiding it does not
// move the group's start.
TEST(MainDialogTemplate, HiddenAreTheTwoRadios) {
  EXPECT_EQ(IdsWhere([](const ControlTemplate& c) { return (c.flags & res::Hidden) != 0; }),
            (std::vector<int>{1071, 1070}));
}

// The path edits and Batch Update are not in this list: they start enabled, while the boxes and
// buttons beside the edits do not.
TEST(MainDialogTemplate, DisabledAreTheUpdateBoxesAndFileSelectButtons) {
  EXPECT_EQ(IdsWhere([](const ControlTemplate& c) { return (c.flags & res::Disabled) != 0; }),
            (std::vector<int>{1008, 1010, 1016, 1018, 1025, 1027, 1028, 1030, 1031, 1033}));
}

TEST(MainDialogTemplate, MultiLineAreThreeRadios) {
  EXPECT_EQ(IdsWhere([](const ControlTemplate& c) { return (c.flags & res::MultiLine) != 0; }),
            (std::vector<int>{1024, 1023, 1070}));
}

// An automatic radio unchecks the others of its group: the controls from one
// Group flag up to the next.
TEST(MainDialogTemplate, TheFiveRadiosFormOneGroup) {
  std::vector<std::string> groupStarts;
  std::vector<int> radioGroup;
  bool inRadioGroup = false;
  for (const auto& c : MainControls()) {
    // The flag has to be handled before the control is recorded, because the control carrying it
    // is the first member of its group. 1071 switches recording on, and the next flag, on the DB
    // box, switches it off again.
    if (c.flags & res::Group) {
      groupStarts.push_back(c.id == NO_ID ? std::string(c.caption) : std::to_string(c.id));
      inRadioGroup = c.id == 1071;
    }
    if (inRadioGroup) radioGroup.push_back(c.id);
    if (c.kind == ControlKind::AutoRadioButton) {
      EXPECT_TRUE(inRadioGroup) << c.id;
      EXPECT_FALSE(c.flags & res::TabStop) << c.id;
    }
  }
  EXPECT_EQ(groupStarts, (std::vector<std::string>{"Select Model", "1071", "DB"}));
  EXPECT_EQ(radioGroup, (std::vector<int>{1071, 1024, 1023, 1070, 1072}));
}

TEST(MainDialogTemplate, EditsAreBorderedScrollingTabStops) {
  int edits = 0;
  for (const auto& c : MainControls()) {
    if (c.kind != ControlKind::Edit) continue;
    ++edits;
    // Compares the whole flag value, so an extra flag such as Disabled fails too. The count after
    // the loop keeps the test from passing when no edit is found.
    EXPECT_EQ(c.flags, res::Border | res::AutoHScroll | res::TabStop) << c.id;
    EXPECT_STREQ(c.caption, "") << c.id;
  }
  EXPECT_EQ(edits, 5);
}

TEST(MainDialogTemplate, HeadingsAreLeftAlignedTextsWithoutNumber) {
  std::vector<std::string> headings;
  for (const auto& c : MainControls()) {
    // Both conditions are needed: the group boxes have no number either, and the row labels, kind
    // texts and size texts are static texts with one.
    if (c.kind == ControlKind::StaticText && c.id == NO_ID) {
      EXPECT_EQ(c.flags, res::AlignLeft) << c.caption;
      headings.push_back(c.caption);
    }
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"NO", "Status", "Progress", "Current Update Kind", "Updated size"}));
}

// In a Windows dialog Enter presses the default button. The main dialog marks none, unlike the
// about box, whose OK is one.
TEST(MainDialogTemplate, NoDefaultButton) {
  for (const auto& c : MainControls()) {
    EXPECT_NE(c.kind, ControlKind::DefPushButton) << c.id;
  }
}

// Spot checks of exact entries, identified by number or, without one, by caption.
struct SpotCase {
  int id;
  ControlKind kind;
  const char* caption;
  int x, y, w, h;
  std::uint32_t flags;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpotCase. Without it a failing case would be shown as raw bytes instead of its number or quoted
// caption.
void PrintTo(const SpotCase& c, std::ostream* os) {
  *os << (c.id == NO_ID ? std::string("\"") + c.caption + "\"" : std::to_string(c.id));
}

class MainDialogSpotTest : public ::testing::TestWithParam<SpotCase> {};

TEST_P(MainDialogSpotTest, EntryIsExact) {
  const SpotCase& want = GetParam();
  const ControlTemplate* found = nullptr;
  for (const auto& c : MainControls()) {
    // A number is enough to identify a control, so a wrong caption is reported by the comparison
    // below and not as a missing entry. Without a number the caption decides: for "DB" the box
    // "Select Model" has the same NO_ID but fails the strcmp.
    if (c.id == want.id && (want.id != NO_ID || std::strcmp(c.caption, want.caption) == 0)) {
      found = &c;
    }
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->kind, want.kind);
  EXPECT_STREQ(found->caption, want.caption);
  EXPECT_EQ(found->x, want.x);
  EXPECT_EQ(found->y, want.y);
  EXPECT_EQ(found->w, want.w);
  EXPECT_EQ(found->h, want.h);
  EXPECT_EQ(found->flags, want.flags);
}

using res::AlignCenter;
using res::AlignLeft;
using res::Border;
using res::Disabled;
using res::Group;
using res::Hidden;
using res::MultiLine;
using res::TabStop;
constexpr auto EDIT = res::Border | res::AutoHScroll | res::TabStop;

// The row test compares x, width and height but not y, so the vertical places of the rows picked
// here are held by these entries. 1021 and 1058 are the two narrower ones.
INSTANTIATE_TEST_SUITE_P(
    Entries, MainDialogSpotTest,
    ::testing::Values(SpotCase{NO_ID, ControlKind::GroupBox, "Select Model", 7, 7, 515, 37, Group},
                      SpotCase{1071, ControlKind::AutoRadioButton, "KT-A1", 115, 10, 94, 8, Hidden | Group},
                      SpotCase{1023, ControlKind::AutoRadioButton, "KT-C3      KT-C4", 547, 73, 93, 24, MultiLine},
                      SpotCase{1072, ControlKind::AutoRadioButton, "KT-E6", 1089, 224, 91, 9, res::None},
                      SpotCase{NO_ID, ControlKind::GroupBox, "DB", 267, 46, 256, 34, Group},
                      SpotCase{1026, ControlKind::Edit, "", 322, 106, 122, 15, EDIT},
                      SpotCase{1018, ControlKind::PushButton, "VOICE FILE SELECT", 185, 58, 74, 17, Disabled | TabStop},
                      SpotCase{1028, ControlKind::AutoCheckBox, "UPDATE", 554, 41, 40, 10, Disabled | TabStop},
                      SpotCase{1014, ControlKind::PushButton, "Batch Update", 113, 346, 286, 27, TabStop},
                      SpotCase{1011, ControlKind::GroupBox, "USB Status", 54, 157, 416, 180, res::None},
                      SpotCase{NO_ID, ControlKind::StaticText, "Current Update Kind", 299, 168, 71, 8, AlignLeft},
                      SpotCase{1021, ControlKind::StaticText, ".", 295, 189, 78, 8, AlignCenter},
                      SpotCase{1007, ControlKind::StaticPicture, "", 107, 204, 15, 13, res::None},
                      SpotCase{1058, ControlKind::ProgressBar, "", 143, 294, 146, 13, Border},
                      SpotCase{1049, ControlKind::StaticText, "No 5.", 68, 258, 18, 8, AlignLeft},
                      SpotCase{1068, ControlKind::StaticText, "/", 379, 311, 83, 8, AlignCenter}));

TEST(AboutDialogTemplate, HeaderAndControls) {
  const auto& d = res::AboutDialogTemplate();
  EXPECT_EQ(d.id, 100);
  EXPECT_EQ(d.id, res::IDD_ABOUTBOX);
  EXPECT_STREQ(d.caption, "About Plenwick");
  EXPECT_EQ(d.w, 235);
  EXPECT_EQ(d.h, 55);
  EXPECT_STREQ(d.fontFace, "MS Shell Dlg");
  EXPECT_EQ(d.pointSize, 8);

  // The list is complete and in template order, as the loop compares by position. The icon's
  // caption is its resource number written as text, and 1 is the number Windows uses for OK.
  const SpotCase expected[] = {
      {NO_ID, ControlKind::StaticIcon, "128", 11, 17, 20, 20, res::None},
      {NO_ID, ControlKind::StaticText, "Plenwick Version 1.0", 40, 10, 119, 8, AlignLeft | res::NoPrefix},
      {1, ControlKind::DefPushButton, "OK", 178, 7, 50, 16, Group | TabStop},
  };
  auto controls = Controls(d);
  // Stops the test on a different count, since the loop indexes both lists with the same i and the
  // last check reads controls[0].
  ASSERT_EQ(controls.size(), std::size(expected));
  for (std::size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(controls[i].id, expected[i].id);
    EXPECT_EQ(controls[i].kind, expected[i].kind);
    EXPECT_STREQ(controls[i].caption, expected[i].caption);
    EXPECT_EQ(controls[i].x, expected[i].x);
    EXPECT_EQ(controls[i].y, expected[i].y);
    EXPECT_EQ(controls[i].w, expected[i].w);
    EXPECT_EQ(controls[i].h, expected[i].h);
    EXPECT_EQ(controls[i].flags, expected[i].flags);
  }
  EXPECT_EQ(res::id::Ok, 1);
  // The std::string on the left makes this a comparison of characters, not of pointers. It keeps
  // the icon's caption in step with the resource constant.
  EXPECT_EQ(std::to_string(res::IDI_APP_ICON), controls[0].caption);
}

}  // namespace
