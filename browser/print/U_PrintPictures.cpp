/*
 * Shows the print dialog and, once accepted, draws each picture that loads on its own page through
 * one painter. The job begins with the first loaded picture, so a run where none loads starts no
 * job.
 */
#include "U_PrintPictures.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "ZELImageLoaderFactory.h"

int PrintPictures(QPrinter &printer, const QStringList &files, QStringList *failed) {
  QPainter painter;
  int pages = 0;
  for (const QString &file : files) {
    TBitmap32 bitmap;
    if (LoadFullViewImage(bitmap, file, QString(), LM_FULLVIEW) != LOAD_SUCCESS || bitmap.Width() <= 0 ||
        bitmap.Height() <= 0) {
      GlobalAddLog(LK_WARNING, QStringLiteral("Not printed, the picture could not be loaded: ") + file);
      if (failed) *failed << file;
      continue;
    }
    // The count covers drawn pages, not files, so a skipped picture leaves no blank page.
    if (pages == 0 ? !painter.begin(&printer) : !printer.newPage()) {
      GlobalAddLog(LK_ERROR, QStringLiteral("The printer refused the page of ") + file);
      if (failed) *failed << file;
      break;
    }
    const QImage image = Bitmap32AsQImage(bitmap);
    const QRect page = painter.viewport();
    // A 4000x3000 picture on a 4800x6800 page becomes 4800x3600, placed 1600 down.
    QSize fitted = image.size().scaled(page.size(), Qt::KeepAspectRatio);
    // A 1x20000 picture would round to width 0 on that page; one pixel is kept.
    fitted = fitted.expandedTo(QSize(1, 1));
    const QRect target(page.x() + (page.width() - fitted.width()) / 2,
                       page.y() + (page.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    ++pages;
  }
  if (painter.isActive()) painter.end();
  return pages;
}

void LumivuePrintFiles(QWidget *parent, const QStringList &files, QStringList *failed) {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, parent);
  if (dialog.exec() != QDialog::Accepted) return;
  PrintPictures(printer, files, failed);
}
