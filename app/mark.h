#pragma once
// The product mark, drawn rather than loaded so the program needs no image files: a fader (a
// slot with a cap across it) on a transparent square, with an orange dot in the corner while
// no desk unit is online. The tray icon and the icons of the installed program (the hicolor
// theme, made at build time by vantlow-icons) are the same drawing. Needs a QGuiApplication;
// main thread.

#include <QImage>

QImage drawMark(int size, bool withDot);
