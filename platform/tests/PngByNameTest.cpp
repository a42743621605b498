#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "PngByName.h"

namespace {

// The image-format plugins this process has mapped.
QStringList LoadedImagePlugins() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(no maps)")};
  QStringList found;
  for (const QByteArray &line : maps.readAll().split('\n'))
    if (line.contains("/imageformats/")) {
      const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
      if (!found.contains(path)) found << path;
    }
  return found;
}

// A picture with alpha, colour and two text chunks.
QImage Sample() {
  QImage image(37, 23, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.fillRect(3, 2, 20, 15, QColor(200, 30, 90, 180));
  p.fillRect(15, 8, 20, 14, QColor(10, 160, 240));
  p.end();
  image.setText(QStringLiteral("Title"), QStringLiteral("Sample"));
  image.setText(QStringLiteral("Comment"), QStringLiteral("two words"));
  return image;
}

QByteArray Encoded(const QImage &image, const char *format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  EXPECT_TRUE(writer.write(image)) << format;
  return data;
}

// What Qt's built-in PNG reader gives for a file.
QImage BuiltIn(const QString &path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

class PngByName : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPngByName();
    RegisterPngByName();  // a second call changes nothing
    ASSERT_TRUE(FDir.isValid());
  }
  QString Write(const QString &name, const QByteArray &data) {
    const QString path = FDir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
  }
  QTemporaryDir FDir;
};

}  // namespace

// The icons Qt's styles take from their PNG files come out as Qt's own
// reader gives them, and no image plugin is loaded on the way.
TEST_F(PngByName, StyleIconsWithoutLoadingPlugins) {
  const QDir folder(QStringLiteral(":/qt-project.org/styles/commonstyle/images"));
  const QStringList names = folder.entryList({QStringLiteral("*.png")}, QDir::Files);
  ASSERT_GT(names.size(), 50);
  for (const QString &name : names) {
    const QString path = folder.filePath(name);
    const QImage expected = BuiltIn(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(expected.isNull()) << qPrintable(name);
    QIcon icon;
    icon.addFile(path);
    ASSERT_EQ(icon.availableSizes(), QList<QSize>{expected.size()}) << qPrintable(name);
    EXPECT_EQ(icon.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              expected)
        << qPrintable(name);
    QIcon sized;
    sized.addFile(path, expected.size());
    EXPECT_EQ(sized.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              expected)
        << qPrintable(name);
  }
  QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  ASSERT_NE(fusion, nullptr);
  for (const QStyle::StandardPixmap sp : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_DirIcon,
                                          QStyle::SP_FileIcon, QStyle::SP_MessageBoxInformation})
    EXPECT_FALSE(fusion->standardIcon(sp).pixmap(16).isNull()) << sp;
  delete fusion;
  EXPECT_EQ(LoadedImagePlugins(), QStringList());
}

// Read by name, a PNG of ours gives what Qt's own reader gives, header
// answers and text chunks included.
TEST_F(PngByName, ReadsLikeQt) {
  const QString path = Write(QStringLiteral("sample.png"), Encoded(Sample(), "png"));
  QImageReader reader(path);
  EXPECT_EQ(reader.format(), QByteArray("png"));
  EXPECT_EQ(reader.size(), QSize(37, 23));
  EXPECT_EQ(reader.imageFormat(), QImage::Format_ARGB32);
  EXPECT_EQ(reader.textKeys(), (QStringList{QStringLiteral("Comment"), QStringLiteral("Title")}));
  EXPECT_EQ(reader.text(QStringLiteral("Title")), QStringLiteral("Sample"));
  EXPECT_EQ(reader.text(QStringLiteral("Comment")), QStringLiteral("two words"));
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << qPrintable(reader.errorString());
  EXPECT_EQ(image, BuiltIn(path));
  EXPECT_EQ(image.text(QStringLiteral("Title")), QStringLiteral("Sample"));
  EXPECT_EQ(QImage(path), image);
}

// A scaled read reaches Qt's reader.
TEST_F(PngByName, PassesReadOptionsOn) {
  const QString path = Write(QStringLiteral("scaled.png"), Encoded(Sample(), "png"));
  for (const QSize size : {QSize(18, 11), QSize(74, 46)}) {
    QImageReader ours(path);
    ours.setScaledSize(size);
    QImageReader qt(path, "png");
    qt.setAutoDetectImageFormat(false);
    qt.setScaledSize(size);
    const QImage image = ours.read();
    EXPECT_EQ(image.size(), size);
    EXPECT_EQ(image, qt.read()) << size.width();
  }
}

// Whatever is not a PNG behind the name, or a broken PNG, is handled the
// way Qt handles it without the plugin: a bitmap named ".png" is found by
// its content, a broken PNG is an error.
TEST_F(PngByName, OtherContentAndBrokenFilesGoTheUsualWay) {
  const QByteArray png = Encoded(Sample(), "png");
  const QImage bmpImage = Sample().convertToFormat(QImage::Format_RGB32);
  const QString bmp = Write(QStringLiteral("really-a-bitmap.png"), Encoded(bmpImage, "bmp"));
  QImageReader byName(bmp);
  EXPECT_EQ(byName.format(), QByteArray("bmp"));
  EXPECT_EQ(byName.read().convertToFormat(QImage::Format_RGB32), bmpImage);
  EXPECT_EQ(QImage(bmp).convertToFormat(QImage::Format_RGB32), bmpImage);

  struct Case {
    const char *name;
    QByteArray data;
  };
  const Case broken[] = {{"truncated.png", png.left(png.size() / 2)},
                         {"signature-only.png", png.left(8)},
                         {"empty.png", QByteArray()}};
  for (const Case &c : broken) {
    const QString path = Write(QString::fromLatin1(c.name), c.data);
    QImageReader ours(path);
    const QImage image = ours.read();
    EXPECT_TRUE(image.isNull()) << c.name;
    EXPECT_FALSE(ours.errorString().isEmpty()) << c.name;
    EXPECT_TRUE(BuiltIn(path).isNull()) << c.name;
  }
}

// Readers on several threads at once each get Qt's reader of their own.
TEST_F(PngByName, ReadsOnManyThreads) {
  const QString path = Write(QStringLiteral("threads.png"), Encoded(Sample(), "png"));
  const QImage expected = BuiltIn(path);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (QImageReader(path).read() == expected) ++good;
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(good.load(), 100);
}
