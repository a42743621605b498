// Locale files from anywhere, read as a program reads them: listed by their
// header, applied to a window and to the in-code texts, read by a
// translator's edit and as an original-strings file. A translation that
// applies, saved by the program and applied again, gives the same texts;
// going back to the originals gives the window's own texts.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "U_Localiser.h"
#include "UnicodeIniFile.h"

namespace {

const QStringList kCodeTexts = {QStringLiteral("Open %s"), QStringLiteral("Close"),
                                QStringLiteral("%d files deleted"), QStringLiteral(" Two\nlines ")};

struct TWindow {
  QWidget window;
  QPushButton *save = new QPushButton(QStringLiteral("Save"), &window);
  QLabel *title = new QLabel(QStringLiteral("Title"), &window);
  QComboBox *mode = new QComboBox(&window);

  TWindow() {
    window.setObjectName(QStringLiteral("frmMain"));
    window.setWindowTitle(QStringLiteral("Viewer"));
    save->setObjectName(QStringLiteral("btSave"));
    save->setToolTip(QStringLiteral("Save the picture"));
    title->setObjectName(QStringLiteral("lbTitle"));
    mode->setObjectName(QStringLiteral("cbMode"));
    mode->addItems({QStringLiteral("Fast"), QStringLiteral("Fine")});
  }
  QStringList Texts() const {
    return {window.windowTitle(), save->text(), save->toolTip(), title->text(), mode->itemText(0),
            mode->itemText(1)};
  }
};

QStringList CodeTexts(const TLocaliser &localiser) {
  QStringList out;
  for (const QString &text : kCodeTexts) out << localiser.localise(text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 3;
  static char arg0[] = "fuzz", arg1[] = "-platform", arg2[] = "offscreen";
  static char *argv[] = {arg0, arg1, arg2, nullptr};
  static QApplication app(argc, argv);
  // Memory-backed when there is such a folder: the program's saves flush to disk.
  static const QString base =
      QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  static QTemporaryDir dir(base + QStringLiteral("/zel-fuzz-XXXXXX"));
  const QString path = dir.filePath(QStringLiteral("Lang/TST_fuzz.ini"));
  const QString savedPath = dir.filePath(QStringLiteral("Lang/TST_saved.ini"));
  static const bool made = QDir().mkpath(dir.filePath(QStringLiteral("Lang")));
  if (!made) __builtin_trap();
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
      __builtin_trap();
  }

  TWindow w;
  const QStringList originals = w.Texts();
  TLocaliser localiser(&w.window);
  localiser.revision = 5;
  localiser.folder_origin = SP_ABSOLUTE;
  localiser.folder_name = dir.filePath(QStringLiteral("Lang"));
  localiser.file_prefix = QStringLiteral("TST_");
  localiser.set_command_line({});
  localiser.add_in_code_texts(kCodeTexts);
  localiser.parse_components(&w.window, true, true);

  TLocale_file file(&localiser);
  if (file.Load(path)) {
    (void)file.Display_string();
    if (localiser.apply_translation_file(&file)) {
      const QStringList translated = w.Texts();
      const QStringList code = CodeTexts(localiser);
      // The translator's save of what was applied, applied again.
      TLocale_file saved(&localiser);
      saved.set_FQfile_name(savedPath);
      saved.set_LCID(file.LCID());
      saved.set_comment(file.comment());
      if (!saved.Save()) __builtin_trap();
      localiser.restore_original();
      if (w.Texts() != originals) __builtin_trap();
      TLocale_file again(&localiser);
      if (!again.Load(savedPath) || !localiser.apply_translation_file(&again)) __builtin_trap();
      if (w.Texts() != translated || CodeTexts(localiser) != code) __builtin_trap();
      if (again.comment() != file.comment() || again.LCID() != file.LCID()) __builtin_trap();
    }
  }
  // A translator's edit keeps the texts the program no longer has.
  localiser.EditMode = true;
  (void)localiser.load_translation_file(path);
  TUnicodeIniFile ini;
  if (ini.LoadFromFile(path)) (void)localiser.load_original(ini);
  return 0;
}
