// The menu tree, its texts and the menu handler, without a display.
#include <gtest/gtest.h>

#include "app/menu/app_menu.hpp"
#include "app/menu/menu_labels.hpp"
#include "app/menu/testing/fake_menu_host.hpp"
#include "platform/testing/temp_dir.hpp"

namespace morvink::menu {
namespace {

using testing::FakeMenuHost;
using testing::RecordingEvents;

// Reads the expected texts from the source tree. EXPECT is used because a fatal ASSERT can only
// stand in a function returning void; a parse error is recorded as a failure and a null value is
// returned.
json::Value fixture() {
  auto v = json::parse(morvink::testing::read_file(MORVINK_SOURCE_DIR "/app/menu/tests/menu_texts.json"));
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
  return v.ok() ? *v : json::Value();
}

// The version, website and address differ from the defaults, so a test shows whether the given
// settings are used. The product name keeps its default, which the expectations of "Morvink" rely
// on.
MenuSettings settings() {
  MenuSettings s;
  s.version = "0.3.9";
  s.website = "https://site.test/";
  s.support_email = "help@site.test";
  return s;
}

// One line per submenu: ids for own items (a star when checked), role
// names for standard items, "|" for separators, nested submenus in [ ].
std::string shape(const std::vector<Node>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    // A space goes before each node but the first, so the text has none at either end.
    if (!out.empty()) out += ' ';
    switch (n.kind) {
      case Kind::Separator:
        out += '|';
        break;
      case Kind::Standard:
        out += role_name(n.role);
        break;
      case Kind::Item:
        out += n.id;
        break;
      case Kind::Check:
        // A checked English item reads "lang-en*", an unchecked one "lang-en".
        out += n.id + (n.checked ? "*" : "");
        break;
      case Kind::Submenu:
        // Recursion writes the language submenu as "[lang-en* lang-fa]". Its own label is left
        // out, which lets one expected text serve both languages.
        out += "[" + shape(n.children) + "]";
        break;
    }
  }
  return out;
}

// The texts are compared row by row, which also pins the row order. The joiner is looked for
// separately because it is invisible: if it were lost from both the table and the fixture, the
// comparison alone would still pass.
TEST(MenuTexts, LabelTablesMatchTheFixture) {
  auto fx = fixture();
  for (const char* lang : {"en", "fa"}) {
    const auto& expected = fx.find(lang)->as_array();
    const bool fa = std::string_view(lang) == "fa";
    // Stops the test before the loop indexes a list of another length.
    ASSERT_EQ(expected.size(), kMenuLabelRows) << lang;
    for (size_t i = 0; i < kMenuLabelRows; ++i)
      EXPECT_EQ(menu_label(i, fa), expected[i].as_string()) << lang << " row " << i;
  }
  // The rows whose Persian words are joined by a zero-width non-joiner.
  for (size_t row : {kCheckUpdates, kDj, kZoomIn, kZoomOut, kMute})
    EXPECT_NE(menu_label(row, true).find("\u200c"), std::string_view::npos) << row;
}

TEST(MenuTree, LayoutIsTheSameInBothLanguages) {
  // One text per submenu in menu-bar order. Standard items appear under their role names and own
  // items under their ids, so a moved, missing or extra entry changes the text.
  const std::vector<std::string> expected = {
      "about check-updates | settings [lang-en* lang-fa] | log-out | services | hide hide-others show-all | quit",
      "search downloads dj | add-folder | close-window",
      "undo redo | cut copy paste select-all",
      "zoom-reset zoom-in zoom-out | back forward | fullscreen",
      "play | next previous seek-forward seek-backward | shuffle repeat | volume-up volume-down mute",
      "minimize maximize | close-window",
      "website support",
  };
  for (const char* lang : {"en", "fa"}) {
    MenuBar bar = build_app_menu(lang, settings());
    ASSERT_EQ(bar.menus.size(), expected.size());
    const bool fa = std::string_view(lang) == "fa";
    for (size_t i = 0; i < expected.size(); ++i) {
      // A copy, because the Persian pass rewrites it. The 16 replaced characters are the length of
      // "lang-en* lang-fa", a text that only the first submenu holds.
      std::string want = expected[i];
      // Only the checked language differs between the two.
      if (auto at = want.find("lang-en* lang-fa"); fa && at != std::string::npos)
        want.replace(at, 16, "lang-en lang-fa*");
      EXPECT_EQ(shape(bar.menus[i].children), want) << lang << " submenu " << i;
    }
  }
}

TEST(MenuTree, OwnItemsCarryTheirLabelsAndAccelerators) {
  auto fx = fixture();
  const auto& items = fx.find("items")->as_array();
  // The 26 own items are the eight handled by the controller and the eighteen forwarded to the
  // page.
  ASSERT_EQ(items.size(), 26u);
  for (bool fa : {false, true}) {
    MenuBar bar = build_app_menu(fa ? "fa" : "en", settings());
    const auto& labels = fx.find(fa ? "fa" : "en")->as_array();
    for (const auto& it : items) {
      const std::string& id = it.find("id")->as_string();
      const Node* n = bar.find(id);
      ASSERT_NE(n, nullptr) << id;
      EXPECT_TRUE(n->enabled) << id;
      const json::Value* row = it.find("row");
      // A null row marks an item whose label is given directly and is the same in both languages;
      // otherwise the row indexes the label list of the language being checked.
      const std::string want = row->is_null() ? it.find("label")->as_string() : labels[row->as_u64()].as_string();
      EXPECT_EQ(n->label, want) << id;
      const json::Value* accel = it.find("accelerator");
      // A null accelerator in the fixture stands for the empty text that build_app_menu uses by
      // default.
      EXPECT_EQ(n->accelerator, accel->is_null() ? "" : accel->as_string()) << id;
      // Equal texts do not show that a shortcut can be used, so the ones present must also parse.
      if (!n->accelerator.empty()) { EXPECT_TRUE(parse_accelerator(n->accelerator).has_value()) << id; }
    }
  }
  // Submenu titles and the about box.
  MenuBar fa = build_app_menu("fa", settings());
  EXPECT_EQ(fa.menus[0].label, "Morvink");
  EXPECT_EQ(fa.menus[1].label, menu_label(kFile, true));
  // Child 4 is the language submenu, after about, check-updates, a separator and settings; about
  // is child 0. Both positions must follow any change of the layout.
  EXPECT_EQ(fa.menus[0].children[4].label, menu_label(kLanguage, true));
  const Node& about = fa.menus[0].children[0];
  EXPECT_EQ(about.label, "درباره Morvink");
  // Stops before an empty optional would be read.
  ASSERT_TRUE(about.about.has_value());
  EXPECT_EQ(about.about->name, "Morvink");
  EXPECT_EQ(about.about->version, "0.3.9");
  EXPECT_EQ(about.about->website, "https://site.test/");
}

// CmdOrCtrl sets `ctrl`, and modifiers may come in either order. The plus sign is both the joiner
// and a key: "CmdOrCtrl++" and a lone "+" name the plus key, while "CmdOrCtrl+" has no key and is
// refused, as is an unknown modifier.
TEST(MenuTree, AcceleratorTexts) {
  struct Case {
    const char* text;
    bool ok, ctrl, shift, alt;
    const char* key;
  } cases[] = {
      {"CmdOrCtrl+,", true, true, false, false, ","},
      {"CmdOrCtrl+-", true, true, false, false, "-"},
      {"CmdOrCtrl+=", true, true, false, false, "="},
      {"CmdOrCtrl++", true, true, false, false, "+"},
      {"Alt+CmdOrCtrl+Left", true, true, false, true, "Left"},
      {"Shift+CmdOrCtrl+Down", true, true, true, false, "Down"},
      {"CmdOrCtrl+Shift+W", true, true, true, false, "W"},
      {"", false, false, false, false, ""},
      {"Hyper+X", false, false, false, false, ""},
      {"CmdOrCtrl+", false, false, false, false, ""},
      {"+", true, false, false, false, "+"},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    // The check above has shown that a refusal was expected here, so there are no parts to
    // compare.
    if (!a) continue;
    EXPECT_EQ(a->ctrl, c.ctrl) << c.text;
    EXPECT_EQ(a->shift, c.shift) << c.text;
    EXPECT_EQ(a->alt, c.alt) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
  }
}

// The order of the members matters: `menu` refers to the host and the events, and its callback
// writes to `checks`, so it is declared last, built after them and destroyed before them.
// GoogleTest makes a new fixture for each test, so the records start empty; the aliases only give
// the suites their own names.
struct MenuFixture : ::testing::Test {
  FakeMenuHost host;
  RecordingEvents events;
  std::vector<bool> checks;
  MenuController menu{host, events, settings(), [this](bool manual) { checks.push_back(manual); }};
};

using MenuLanguage = MenuFixture;

// A locale such as "fa-IR" or "FA" is remembered as given but shown in English. The flag, the
// direction, the labels and the check marks must agree on that, although the flag and the pop-up
// take the language from separate state.
TEST_F(MenuLanguage, OnlyExactlyFaIsPersian) {
  struct Case {
    const char* locale;
    bool persian;
  } cases[] = {{"fa", true}, {"en", false}, {"fa-IR", false}, {"FA", false}, {"", false}, {"de", false}};
  for (const auto& c : cases) {
    menu.menu_language(c.locale);
    EXPECT_EQ(menu.interface_language(), c.persian) << c.locale;
    EXPECT_EQ(menu.menu_locale(), c.locale);
    ASSERT_TRUE(menu.menu_popup(10, 44).ok());
    const MenuBar& shown = host.popups.back();
    EXPECT_EQ(shown.right_to_left, c.persian) << c.locale;
    EXPECT_EQ(shown.menus[1].label, menu_label(kFile, c.persian)) << c.locale;
    EXPECT_EQ(shown.find("lang-fa")->checked, c.persian) << c.locale;
    EXPECT_EQ(shown.find("lang-en")->checked, !c.persian) << c.locale;
  }
  // The zoom is still 1.0, so the point arrives unscaled and can be compared exactly.
  EXPECT_EQ(host.popup_points.back(), std::make_pair(10.0, 44.0));
  // Setting the language rebuilds no application menu and sends nothing.
  EXPECT_TRUE(host.app_menus.empty());
  EXPECT_TRUE(events.events().empty());
}

// The remembered locale is still empty here, and menu_popup uses "en" in its place.
TEST_F(MenuLanguage, PopupBeforeAnyLanguageIsEnglish) {
  ASSERT_TRUE(menu.menu_popup(0, 0).ok());
  EXPECT_FALSE(host.popups.back().right_to_left);
  EXPECT_TRUE(host.popups.back().find("lang-en")->checked);
  EXPECT_EQ(host.popups.back().find("search")->label, "Search");
}

TEST_F(MenuLanguage, PopupPointFollowsTheZoom) {
  // The page gives its own pixels; at zoom 1.5 they are 1.5 window pixels.
  for (int i = 0; i < 5; ++i) menu.handle_menu_event("zoom-in");
  // Five steps of 0.1 from 1.0 make 1.5, so 12 becomes 18 and 36 becomes 54. The comparison allows
  // a small difference because 0.1 has no exact binary form.
  ASSERT_TRUE(menu.menu_popup(12, 36).ok());
  EXPECT_NEAR(host.popup_points.back().first, 18.0, 1e-9);
  EXPECT_NEAR(host.popup_points.back().second, 54.0, 1e-9);
  menu.handle_menu_event("zoom-reset");
  ASSERT_TRUE(menu.menu_popup(12, 36).ok());
  // A reset stores exactly 1.0 instead of stepping back, so no rounding is left over and equality
  // holds.
  EXPECT_EQ(host.popup_points.back(), std::make_pair(12.0, 36.0));
}

// The two errors come from different places: "no window" from the controller's own check, before
// the host is asked for a pop-up, and the second text from the host, passed on unchanged.
TEST_F(MenuLanguage, PopupFailures) {
  host.window = false;
  auto r = menu.menu_popup(1, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no window");
  host.window = true;
  host.fail_popup = "the window is not shown";
  r = menu.menu_popup(1, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the window is not shown");
}

TEST_F(MenuLanguage, LanguageItemsSwitchAnnounceAndInstallTheAppMenu) {
  menu.menu_language("en");
  menu.handle_menu_event("lang-fa");
  EXPECT_TRUE(menu.interface_language());
  // The item changes the flag but not the remembered locale, which waits for menu_language.
  EXPECT_EQ(menu.menu_locale(), "en") << "the page answers with menu_language itself";
  ASSERT_EQ(host.app_menus.size(), 1u);
  EXPECT_TRUE(host.app_menus[0].right_to_left);
  EXPECT_TRUE(host.app_menus[0].find("lang-fa")->checked);

  // Choosing the language already in use still announces and rebuilds.
  menu.handle_menu_event("lang-en");
  menu.handle_menu_event("lang-en");
  EXPECT_FALSE(menu.interface_language());
  // One menu for "lang-fa" and two for the repeated "lang-en", so index 2 is the last one
  // installed.
  ASSERT_EQ(host.app_menus.size(), 3u);
  EXPECT_FALSE(host.app_menus[2].right_to_left);
  auto ev = events.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].first, "menu");
  EXPECT_EQ(ev[0].second, json::Value("lang:fa"));
  EXPECT_EQ(ev[1].second, json::Value("lang:en"));
  EXPECT_EQ(ev[2].second, json::Value("lang:en"));
}

using MenuEvents = MenuFixture;

// The fixture marks each own item as native or not, which gives a list of forwarded ids
// independent of kForwardedIds.
TEST_F(MenuEvents, EighteenIdsGoToThePage) {
  ASSERT_EQ(std::size(kForwardedIds), 18u);
  // Every own item that is not native is forwarded, and only those.
  auto fx = fixture();
  std::vector<std::string> expected;
  for (const auto& it : fx.find("items")->as_array())
    if (!it.find("native")->as_bool()) expected.push_back(it.find("id")->as_string());
  // 26 own items less the eight native ones.
  ASSERT_EQ(expected.size(), 18u);
  for (const auto& id : expected) menu.menu_action(id);
  auto ev = events.events();
  ASSERT_EQ(ev.size(), expected.size());
  // Events are recorded in the order they are sent, so the index pairs each one with the id that
  // caused it.
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].first, "menu");
    EXPECT_EQ(ev[i].second, json::Value(expected[i]));
  }
  // None of the forwarded ids may also start an update check, change the zoom or open a link.
  EXPECT_TRUE(checks.empty());
  EXPECT_TRUE(host.zooms.empty());
  EXPECT_TRUE(host.links.empty());
}

// These are near misses. "quit", "about" and "undo" name standard items, which the controller does
// not handle; "Search" differs in case and "zoom-in " by a trailing space. "lang-de" and "lang-"
// show that the language branch takes whole ids, not the prefix.
TEST_F(MenuEvents, UnknownIdsDoNothing) {
  for (const char* id : {"quit", "Search", "SEARCH", "", "about", "undo", "lang-de", "lang-", "zoom-in "})
    menu.menu_action(id);
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(host.zooms.empty());
  EXPECT_TRUE(host.app_menus.empty());
  EXPECT_TRUE(checks.empty());
  EXPECT_FALSE(menu.interface_language());
}

TEST_F(MenuEvents, NativeItems) {
  menu.handle_menu_event("website");
  menu.handle_menu_event("support");
  // The website goes out as it is in the settings, while the support address gets its "mailto:"
  // prefix in the handler.
  EXPECT_EQ(host.links, (std::vector<std::string>{"https://site.test/", "mailto:help@site.test"}));
  menu.handle_menu_event("check-updates");
  // True tells the callback that the user asked for the check.
  EXPECT_EQ(checks, std::vector<bool>{true});
  EXPECT_TRUE(events.events().empty());
}

using MenuZoom = MenuFixture;

// From 1.0, twelve steps up would reach 2.2 and twelve down -0.2, so those cases end at the limits
// 2.0 and 0.5.
TEST_F(MenuZoom, StepsAndLimits) {
  struct Case {
    std::vector<const char*> ids;
    double zoom;
  } cases[] = {
      {{"zoom-in", "zoom-in", "zoom-in", "zoom-in", "zoom-in"}, 1.5},
      {{"zoom-out", "zoom-out"}, 0.8},
      {std::vector<const char*>(12, "zoom-in"), 2.0},
      {std::vector<const char*>(12, "zoom-out"), 0.5},
      {{"zoom-in", "zoom-reset"}, 1.0},
  };
  for (const auto& c : cases) {
    // The controller is shared by the cases, so the reset brings each one back to 1.0.
    menu.handle_menu_event("zoom-reset");
    for (const char* id : c.ids) menu.handle_menu_event(id);
    EXPECT_NEAR(menu.main_zoom(), c.zoom, 1e-9);
    // The factor given to the web view must match the stored one, clamping included.
    EXPECT_NEAR(host.zooms.back(), c.zoom, 1e-9);
  }
  // At a limit a further step keeps it there.
  for (int i = 0; i < 20; ++i) menu.handle_menu_event("zoom-in");
  menu.handle_menu_event("zoom-in");
  // Exact equality is right at a limit: clamping returns the constant itself, not a sum of rounded
  // steps.
  EXPECT_DOUBLE_EQ(menu.main_zoom(), 2.0);
  // Going from 2.0 to 0.5 takes about fifteen steps, so twenty are enough to run into the lower
  // limit.
  for (int i = 0; i < 20; ++i) menu.handle_menu_event("zoom-out");
  EXPECT_DOUBLE_EQ(menu.main_zoom(), 0.5);
  EXPECT_TRUE(events.events().empty());
}

// Without a window the step is stored but not sent. The next step starts from 1.1, so the first
// factor the host receives is 1.2 and the earlier step is not lost.
TEST_F(MenuZoom, KeptWithoutAWindow) {
  host.window = false;
  menu.handle_menu_event("zoom-in");
  EXPECT_NEAR(menu.main_zoom(), 1.1, 1e-9);
  EXPECT_TRUE(host.zooms.empty());
  host.window = true;
  menu.handle_menu_event("zoom-in");
  EXPECT_NEAR(host.zooms.back(), 1.2, 1e-9);
}

}  // namespace
}  // namespace morvink::menu
