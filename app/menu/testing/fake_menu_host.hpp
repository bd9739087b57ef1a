// A MenuHost and an EventSink that record what they are asked to do, for
// tests of the menu and of code built on it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/menu/menu_host.hpp"
#include "platform/core/ipc.hpp"

namespace morvink::menu::testing {

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard<std::mutex> l(m_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, json::Value>> events() const {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

class FakeMenuHost : public MenuHost {
 public:
  bool window = true;
  std::optional<std::string> fail_popup;  // error text for popup_menu

  std::vector<double> zooms;
  std::vector<MenuBar> popups;
  std::vector<std::pair<double, double>> popup_points;
  std::vector<MenuBar> app_menus;
  std::vector<std::string> links;

  bool main_window_exists() override { return window; }
  Status set_main_zoom(double f) override {
    zooms.push_back(f);
    return {};
  }
  Status popup_menu(const MenuBar& bar, double x, double y) override {
    if (fail_popup) return Err(*fail_popup);
    popups.push_back(bar);
    popup_points.emplace_back(x, y);
    return {};
  }
  Status set_application_menu(const MenuBar& bar) override {
    app_menus.push_back(bar);
    return {};
  }
  Status open_link(const std::string& url) override {
    links.push_back(url);
    return {};
  }
};

}  // namespace morvink::menu::testing
