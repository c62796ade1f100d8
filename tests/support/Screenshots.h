// Screenshots of what the Qt tests show, for a person to look at: PNG files in
// one folder of the build tree, which the first screenshot of a run prints.
// A test checks every screenshot for being drawn at all: a blank or failed
// grab fails the test that took it.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdio>

namespace testsupport {

// The build tree's screenshot folder (VALMORA_SCREENSHOT_DIR, else
// "screenshots" in the working folder), made when missing.
inline QString ScreenshotFolder() {
#ifdef VALMORA_SCREENSHOT_DIR
  QDir dir(QString::fromUtf8(VALMORA_SCREENSHOT_DIR));
#else
  QDir dir(QDir::current().filePath("screenshots"));
#endif
  dir.mkpath(".");
  static bool printed = false;
  if (!printed) {
    std::printf("screenshots: %s\n", dir.absolutePath().toUtf8().constData());
    printed = true;
  }
  return dir.absolutePath();
}

// Something was drawn: at least one pixel in two hundred differs from the
// image's most common colour (an empty window is one flat colour).
inline bool NotBlank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return false;
  QHash<QRgb, qint64> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  qint64 most = 0;
  for (qint64 count : counts) most = std::max(most, count);
  const qint64 all = static_cast<qint64>(image.width()) * image.height();
  return (all - most) * 200 >= all;
}

// Grabs `widget` as drawn now into <folder>/<name>.png and checks that the
// file reads back as a picture that is not blank. Returns the path.
inline QString SaveScreenshot(QWidget& widget, const QString& name) {
  const QString path = ScreenshotFolder() + "/" + name + ".png";
  EXPECT_TRUE(widget.grab().save(path, "PNG")) << path.toStdString();
  EXPECT_TRUE(NotBlank(QImage(path))) << "blank screenshot " << path.toStdString();
  return path;
}

}  // namespace testsupport
