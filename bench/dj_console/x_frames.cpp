// What the X server sees of a window: the frames drawn into it and real
// pointer presses. The benchmark drives it over standard input, one command
// a line, and reads one answer a line:
//
//   count        starts counting the window's frames  -> "COUNTING"
//   stop         -> "FRAMES n SPAN_MS" (n frames, first to last, in ms)
//   press X Y    moves the pointer to (X, Y) of the screen and presses
//                button 1 -> "PRESSED T" (wall clock in ms as the press
//                leaves, once the server has it)
//   release      -> "RELEASED T"
//
// A frame is one batch of damage: the drawing that reaches the window in
// one go. Damage reports that come within 3 ms of the last one belong to the
// same frame (GTK copies a frame's rectangles one request at a time).
//
//   morvink-x-frames WINDOW_ID
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double steady_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

constexpr double kSameFrameMs = 3.0;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: morvink-x-frames WINDOW_ID\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0, xtest_event = 0, xtest_error = 0, major = 0, minor = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) ||
      !XTestQueryExtension(dpy, &xtest_event, &xtest_error, &major, &minor)) {
    std::fprintf(stderr, "the X server lacks DAMAGE or XTEST\n");
    return 1;
  }
  const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const Damage damage = XDamageCreate(dpy, window, XDamageReportNonEmpty);
  XSync(dpy, False);

  bool counting = false;
  long frames = 0;
  double first = 0, last = -1e9;
  std::string pending;
  const int xfd = ConnectionNumber(dpy);
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != damage_event + XDamageNotify) continue;
      XDamageSubtract(dpy, damage, None, None);
      const double now = steady_ms();
      if (counting && now - last > kSameFrameMs) {
        if (frames == 0) first = now;
        ++frames;
      }
      last = now;
    }
    XFlush(dpy);
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xfd, POLLIN, 0}};
    if (poll(fds, 2, 100) < 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
        std::istringstream line(pending.substr(0, at));
        pending.erase(0, at + 1);
        std::string cmd;
        line >> cmd;
        if (cmd == "count") {
          counting = true;
          frames = 0;
          last = -1e9;
          std::cout << "COUNTING" << std::endl;
        } else if (cmd == "stop") {
          counting = false;
          std::cout << "FRAMES " << frames << ' ' << (frames > 1 ? last - first : 0.0) << std::endl;
        } else if (cmd == "press") {
          int x = 0, y = 0;
          line >> x >> y;
          XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
          XSync(dpy, False);
          const double sent = wall_ms();
          XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
          XSync(dpy, False);
          std::cout << "PRESSED " << std::fixed << sent << std::endl;
        } else if (cmd == "release") {
          const double sent = wall_ms();
          XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
          XSync(dpy, False);
          std::cout << "RELEASED " << std::fixed << sent << std::endl;
        } else if (!cmd.empty()) {
          std::cout << "ERROR unknown command " << cmd << std::endl;
        }
      }
    }
  }
  XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  return 0;
}
