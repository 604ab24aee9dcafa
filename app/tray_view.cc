/*
 * Renders the model into a pool of menu actions that only grows: show() adds actions when there
 * are too few, rewrites the ones in use and hides the rest. Each action captures its index, not
 * its item, and a click looks up in meaning_ what that index stands for now. After 7 items, a
 * model of 5 leaves actions 5 and 6 hidden.
 */
#include "app/tray_view.h"

#include "app/mark.h"
#include "app/menu_model.h"

#include <QPixmap>

TrayView::TrayView(std::function<void(const MenuItem&)> onAction)
    : onAction_(std::move(onAction)),
      online_(QPixmap::fromImage(drawMark(64, false))),
      offline_(QPixmap::fromImage(drawMark(64, true))) {
  icon_.setToolTip("Vantlow");
  icon_.setIcon(offline_);
  // Set before show(): some tray hosts read the menu only once.
  icon_.setContextMenu(&menu_);
}

void TrayView::show(const MenuModel& model) {
  while (actions_.size() < model.items.size()) {
    size_t index = actions_.size();
    QAction* a = menu_.addAction(QString());
    QObject::connect(a, &QAction::triggered, [this, index] {
      // A copy: the action may rebuild the menu.
      if (index < meaning_.size() && meaning_[index].action != MenuAction::none) onAction_(MenuItem(meaning_[index]));
    });
    actions_.push_back(a);
  }
  meaning_.assign(actions_.size(), MenuItem{});
  for (size_t i = 0; i < actions_.size(); ++i) {
    QAction* a = actions_[i];
    if (i >= model.items.size()) {
      a->setVisible(false);
      continue;
    }
    const MenuItem& item = model.items[i];
    a->setVisible(true);
    a->setSeparator(item.kind == MenuItem::Kind::separator);
    a->setText(QString::fromStdString(item.text));
    a->setEnabled(item.enabled);
    a->setCheckable(item.checked.has_value());
    a->setChecked(item.checked.value_or(false));
    meaning_[i] = item;
  }
  // iconOnline_ is empty until the first call, and an empty optional differs from both true and
  // false, so that call sets the icon.
  if (iconOnline_ != model.anyOnline) {
    icon_.setIcon(model.anyOnline ? online_ : offline_);
    iconOnline_ = model.anyOnline;
  }
  if (!shown_) {
    icon_.show();
    shown_ = true;
  }
}
