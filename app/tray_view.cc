#include "app/tray_view.h"

#include <QPainter>
#include <QPixmap>

namespace {

// A fader: a slot with a cap across it; a dot in the corner while no unit is online.
QIcon drawMark(bool withDot) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(24, 8, 24, 56);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 220, 220));
  p.drawRoundedRect(10, 26, 28, 12, 3, 3);
  p.setBrush(QColor(40, 40, 40));
  p.drawRect(10, 31, 28, 2);
  if (withDot) {
    p.setBrush(QColor(230, 140, 30));
    p.drawEllipse(QPointF(52, 52), 9, 9);
  }
  return QIcon(pixmap);
}

}  // namespace

TrayView::TrayView(std::function<void(MenuAction)> onAction)
    : onAction_(std::move(onAction)), online_(drawMark(false)), offline_(drawMark(true)) {
  icon_.setToolTip("Vantlow");
  icon_.setIcon(offline_);
  // Set before show(): some tray hosts read the menu only once.
  icon_.setContextMenu(&menu_);
}

bool TrayView::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayView::show(const MenuModel& model) {
  while (actions_.size() < model.items.size()) {
    size_t index = actions_.size();
    QAction* a = menu_.addAction(QString());
    QObject::connect(a, &QAction::triggered, [this, index] {
      if (index < meaning_.size() && meaning_[index] != MenuAction::none) onAction_(meaning_[index]);
    });
    actions_.push_back(a);
  }
  meaning_.assign(actions_.size(), MenuAction::none);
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
    meaning_[i] = item.action;
  }
  icon_.setIcon(model.anyOnline ? online_ : offline_);
  if (!shown_) {
    icon_.show();
    shown_ = true;
  }
}
