#pragma once
// The tray icon and its menu: renders a MenuModel with Qt. One QMenu lives for the program's
// life and its actions are updated in place (several tray hosts ignore a replaced menu).
// The icon is the product mark (mark.h), with a dot while no unit is online. An item with a
// switch state shows a check mark. Make it only once a tray host is known (TrayHostWatch):
// Qt picks the kind of tray icon for good when the first one is made.
// Main thread only. Needs a QApplication.

#include "app/menu_model.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>
#include <vector>

class TrayView {
 public:
  explicit TrayView(std::function<void(const MenuItem&)> onAction);
  TrayView(const TrayView&) = delete;
  TrayView& operator=(const TrayView&) = delete;

  // Shows the icon with the model's menu (the first call makes it visible).
  void show(const MenuModel& model);

  // The rendered menu, for tests.
  const QMenu& menu() const { return menu_; }

 private:
  std::function<void(const MenuItem&)> onAction_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  QIcon online_, offline_;
  std::vector<QAction*> actions_;
  std::vector<MenuItem> meaning_;  // what each action in actions_ does now
  bool shown_ = false;
  std::optional<bool> iconOnline_;  // the icon set last; a tray host redraws on every setIcon
};
