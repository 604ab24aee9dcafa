/*
 * Paints the mark in layers, so the order matters: the slot first, the cap over it, the dark line
 * across the cap, then the optional dot.
 */
#include "app/mark.h"

#include <QPainter>

QImage drawMark(int size, bool withDot) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 64-unit grid, scaled to the size asked for.
  p.scale(size / 64.0, size / 64.0);
  p.setPen(QPen(QColor(60, 60, 60), 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(24, 8, 24, 56);
  // Otherwise the shapes below would get the slot's 6-unit outline.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 220, 220));
  p.drawRoundedRect(10, 26, 28, 12, 3, 3);
  p.setBrush(QColor(40, 40, 40));
  p.drawRect(10, 31, 28, 2);
  if (withDot) {
    p.setBrush(QColor(230, 140, 30));
    p.drawEllipse(QPointF(52, 52), 9, 9);
  }
  return image;
}
