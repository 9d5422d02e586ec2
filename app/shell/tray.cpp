/*
 * Builds the tray icon and its menu and sends each menu choice and icon click to the given hooks.
 * A timer polls the device ID every kTitlePollMs until the hook returns a non-empty one, then
 * writes it into the first item and stops; clicking that item copies the ID, or does nothing while
 * it is empty.
 */
#include "app/shell/tray.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

namespace velmor::shell {
namespace {

QAction* addItem(QMenu* menu, const char* title, const char* tooltip) {
  QAction* item = menu->addAction(QString::fromUtf8(title));
  item->setToolTip(QString::fromUtf8(tooltip));
  return item;
}

}  // namespace

Tray::Tray(TrayHooks hooks, DoubleClickDetector::Clock clock, QObject* parent)
    : QObject(parent),
      hooks_(std::move(hooks)),
      clicks_(std::move(clock)),
      menu_(new QMenu()),
      icon_(new QSystemTrayIcon(this)),
      titleTimer_(new QTimer(this)) {
  icon_->setIcon(drawIcon());
  icon_->setToolTip(QString::fromUtf8(kTrayTooltip));

  menu_->setToolTipsVisible(true);
  // Placeholder title until pollDeviceId finds an ID; kept in idItem_ so the poll can rename it.
  idItem_ = addItem(menu_, "My ID: …", "Click to copy device ID");
  menu_->addSeparator();
  QAction* open = addItem(menu_, "Open", "Show window");
  menu_->addSeparator();
  QAction* settings = addItem(menu_, "Settings", "Open Settings");
  menu_->addSeparator();
  QAction* quit = addItem(menu_, "Quit VelmorAI Remote Desktop", "Exit");

  connect(idItem_, &QAction::triggered, this, [this] { copyDeviceId(); });
  connect(open, &QAction::triggered, this, [this] { hooks_.showWindow(); });
  connect(settings, &QAction::triggered, this, [this] { hooks_.openSettings(); });
  connect(quit, &QAction::triggered, this, [this] { hooks_.quit(); });

  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) { activate(r); });
  icon_->show();

  connect(titleTimer_, &QTimer::timeout, this, [this] { pollDeviceId(); });
  // The first poll runs one period after construction, not at once.
  titleTimer_->start(kTitlePollMs);
}

// The menu has no QObject parent (a context menu must be a top-level widget).
Tray::~Tray() {
  delete menu_;
}

void Tray::activate(QSystemTrayIcon::ActivationReason reason) {
  // Qt reports the second press of a quick pair as DoubleClick instead of Trigger; both are left
  // clicks, and our own 400 ms rule decides.
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
  if (clicks_.click()) hooks_.showWindow();
}

void Tray::copyDeviceId() {
  const std::string id = hooks_.deviceId();
  if (!id.empty()) hooks_.copyText(id);
}

void Tray::pollDeviceId() {
  const std::string id = hooks_.deviceId();
  if (id.empty()) return;
  idItem_->setText(QStringLiteral("My ID: ") + QString::fromStdString(id));
  // Once the ID is shown it is not polled again, so a later change of ID is not reflected in the
  // menu.
  titleTimer_->stop();
}

QIcon Tray::drawIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(37, 99, 235));
  // Inset by half a pixel so the 15 x 15 antialiased square fits inside the 16 x 16 pixmap without
  // clipping.
  p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.5, 3.5);
  QPainterPath v;
  // A white V from the upper corners down to the bottom centre, stroked with round caps and joins.
  v.moveTo(3.5, 4);
  v.lineTo(8, 12.5);
  v.lineTo(12.5, 4);
  p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(v);
  // The painter must finish before the pixmap is copied into the icon.
  p.end();
  return QIcon(pixmap);
}

}  // namespace velmor::shell
