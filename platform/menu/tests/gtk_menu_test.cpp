// The GTK conversion of a menu tree, under a private Xvfb server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/menu/gtk_menu.hpp"

// POSIX leaves this declaration to the program; it hands our environment on to the spawned server.
extern char** environ;

namespace {

using morvink::menu::AboutInfo;
using morvink::menu::MenuBar;
using morvink::menu::Node;
using morvink::menu::Role;

// One Xvfb for the whole binary; it picks a free display itself (-displayfd).
class Xvfb : public ::testing::Environment {
 public:
  // Sets ready only after GTK has opened the display, so a machine without Xvfb skips the tests
  // instead of failing them.
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      reason = "Xvfb is not installed (apt-get install xvfb)";
      return;
    }
    // Xvfb inherits the write end and reports its display number there.
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A pid of 0 means no child: the read loop and TearDown both test for it.
    if (posix_spawn(&pid, "/usr/bin/Xvfb", nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
    // Our copy of the write end must be closed, or read would wait forever if Xvfb exits without
    // writing.
    close(fds[1]);
    std::string number;
    char c;
    while (pid && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // Xvfb ends the number with a newline, so "99\n" gives ":99" below. An empty number means the
    // pipe closed first.
    if (number.empty()) {
      reason = "Xvfb did not start";
      return;
    }
    // Set before gtk_init_check because GTK reads them while initializing. Forcing x11 keeps a
    // running Wayland session out of the tests.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr))
      reason = "GTK could not open the Xvfb display";
    else
      ready = true;
  }
  void TearDown() override {
    // The check matters: kill with pid 0 would signal our own process group. waitpid then reaps
    // the server.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  // Static so that NEED_DISPLAY can read them without the instance.
  static inline bool ready = false;
  static inline std::string reason;
  pid_t pid = 0;
};

// The variable exists so that registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the object.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new Xvfb);

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body.
#define NEED_DISPLAY() \
  if (!Xvfb::ready) GTEST_SKIP() << Xvfb::reason

// Handles pending events without blocking; the limit of 50 keeps events that queue new ones from
// looping without end.
void pump() {
  for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

// The App menu surrounds unsupported roles with separators to exercise the filtering, and File
// covers a letter, a punctuation and a named key as well as a nested submenu.
MenuBar fixture(bool rtl) {
  MenuBar bar;
  bar.right_to_left = rtl;
  Node about = Node::standard(Role::About);
  about.label = "About Test";
  about.about = AboutInfo{"Test", "1.2.3", "https://example.invalid/"};
  bar.menus.push_back(
      Node::submenu("App", {about, Node::item("check", "Check"), Node::separator(), Node::standard(Role::Services),
                            Node::separator(), Node::standard(Role::Hide), Node::standard(Role::HideOthers),
                            Node::standard(Role::ShowAll), Node::separator(), Node::standard(Role::Quit)}));
  bar.menus.push_back(Node::submenu(
      "File",
      {Node::item("downloads", "Downloads", "CmdOrCtrl+Shift+D"), Node::item("settings", "Settings", "CmdOrCtrl+,"),
       Node::submenu("Language", {Node::check("lang-en", "English", true), Node::check("lang-fa", "فارسی", false)}),
       Node::item("back", "Back", "Alt+CmdOrCtrl+Left"), Node::standard(Role::Undo)}));
  return bar;
}

std::vector<GtkWidget*> children(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  // Frees the list alone; the widgets still belong to the shell.
  g_list_free(list);
  return out;
}

std::string label_of(GtkWidget* item) {
  const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  // Building a std::string from a null pointer is undefined, hence the fallback.
  return l ? l : "";
}

GtkWidget* submenu_of(GtkWidget* item) { return gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)); }

// The callbacks capture this, so a Chosen must stay in place and outlive the menu that uses them.
struct Chosen {
  std::vector<std::string> ids;
  std::vector<Role> roles;
  morvink::menu_gtk::Handlers handlers() {
    return {[this](const std::string& id) { ids.push_back(id); }, [this](Role r) { roles.push_back(r); }};
  }
};

TEST(GtkMenu, ConvertsTheTreeDroppingRolesWithoutAGtkCounterpart) {
  NEED_DISPLAY();
  Chosen chosen;
  // Turns the floating reference into one the test owns, released by the unref at the end.
  GtkWidget* bar = g_object_ref_sink(morvink::menu_gtk::build_menu_bar(fixture(false), chosen.handlers()));
  auto top = children(bar);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(label_of(top[0]), "App");
  EXPECT_EQ(label_of(top[1]), "File");

  // App: About, Check, separator, Quit: Services/Hide/... and the
  // separators between them are gone.
  auto app = children(submenu_of(top[0]));
  // Ten nodes went in: five roles or separators between Check and Quit vanish along with one more
  // separator, leaving four.
  ASSERT_EQ(app.size(), 4u);
  EXPECT_EQ(label_of(app[0]), "About Test");
  EXPECT_EQ(label_of(app[1]), "Check");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(app[2]));
  EXPECT_EQ(label_of(app[3]), "Quit");

  auto file = children(submenu_of(top[1]));
  ASSERT_EQ(file.size(), 5u);
  struct {
    size_t index;
    guint key;
    GdkModifierType mods;
  } accels[] = {
      {0, GDK_KEY_d, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {1, GDK_KEY_comma, GDK_CONTROL_MASK},
      {3, GDK_KEY_Left, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)},
  };
  for (const auto& a : accels) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(file[a.index]))), &key, &mods);
    EXPECT_EQ(key, a.key) << label_of(file[a.index]);
    EXPECT_EQ(mods, a.mods) << label_of(file[a.index]);
  }
  auto lang = children(submenu_of(file[2]));
  ASSERT_EQ(lang.size(), 2u);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(lang[0]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(lang[0])));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(lang[1])));
  EXPECT_EQ(label_of(lang[1]), "فارسی");
  EXPECT_EQ(label_of(file[4]), "Undo");
  // Building did not fire the check items.
  EXPECT_TRUE(chosen.ids.empty());

  // Emits "activate" without opening the menus, so the climb to the handlers is tested on a bar
  // that is in no window.
  gtk_menu_item_activate(GTK_MENU_ITEM(file[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(lang[1]));
  gtk_menu_item_activate(GTK_MENU_ITEM(file[4]));
  gtk_menu_item_activate(GTK_MENU_ITEM(app[3]));
  EXPECT_EQ(chosen.ids, (std::vector<std::string>{"downloads", "lang-fa"}));
  EXPECT_EQ(chosen.roles, (std::vector<Role>{Role::Undo, Role::Quit}));
  gtk_widget_destroy(bar);
  g_object_unref(bar);
}

TEST(GtkMenu, PersianMenusAreRightToLeft) {
  NEED_DISPLAY();
  GtkWidget* popup = g_object_ref_sink(morvink::menu_gtk::build_popup(fixture(true), {}));
  EXPECT_EQ(gtk_widget_get_direction(popup), GTK_TEXT_DIR_RTL);
  auto top = children(popup);
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(gtk_widget_get_direction(top[0]), GTK_TEXT_DIR_RTL);
  // Child 1 is the Check item, showing that the direction also reaches items inside a submenu.
  EXPECT_EQ(gtk_widget_get_direction(children(submenu_of(top[0]))[1]), GTK_TEXT_DIR_RTL);
  gtk_widget_destroy(popup);
  g_object_unref(popup);
}

TEST(GtkMenu, PopupShowsAtThePointAndCleansUpAfterAChoice) {
  NEED_DISPLAY();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  // Lets the window get realized and mapped, since popup_at refuses a window that is not realized.
  pump();

  Chosen chosen;
  ASSERT_TRUE(morvink::menu_gtk::popup_at(area, fixture(false), 20, 36, chosen.handlers()).ok());
  pump();
  // The pop-up is the only GtkMenu attached to the area.
  GList* menus = gtk_menu_get_for_attach_widget(area);
  // The list belongs to GTK and is not freed here.
  ASSERT_NE(menus, nullptr);
  GtkWidget* menu = GTK_WIDGET(menus->data);
  EXPECT_TRUE(gtk_widget_get_visible(menu));
  // GObject sets menu to null when the widget is disposed of, which ends the wait below.
  g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));

  // Choose File > Downloads the way GTK does: deactivate, then activate.
  GtkWidget* file = children(submenu_of(children(menu)[1]))[0];
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(submenu_of(children(menu)[1])), file, TRUE);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  // Destruction happens in an idle callback, so wait for it, for 20 rounds of 5 ms at the most.
  for (int i = 0; i < 20 && menu; ++i) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The id arrives only if the menu and its handlers were still there when the item was activated.
  EXPECT_EQ(chosen.ids, std::vector<std::string>{"downloads"});
  EXPECT_EQ(menu, nullptr) << "the pop-up outlived its use";

  // Without a shown window there is nothing to pop up on.
  GtkWidget* lone = gtk_drawing_area_new();
  g_object_ref_sink(lone);
  // The area has no parent, so its toplevel is itself and not a GtkWindow.
  EXPECT_FALSE(morvink::menu_gtk::popup_at(lone, fixture(false), 0, 0, {}).ok());
  g_object_unref(lone);
  gtk_widget_destroy(window);
}

}  // namespace
