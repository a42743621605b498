#pragma once
// A window and a localiser over a locale folder of their own, shared by the
// localiser's and the language list's tests.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>

#include "TestHelpers.h"
#include "U_Localiser.h"

inline const QString kRegKey = QStringLiteral("Software\\ZelTest\\Localiser");
inline const QStringList kCodeTexts = {"Open %s", "Close", "%d files deleted"};

// The French of a text, as the test's translator writes it.
inline QString French(const QString &text) {
  return QStringLiteral("FR ") + text;
}

// A small window as a program would build it.
struct TTestWindow {
  QWidget window;
  QPushButton *btSave = new QPushButton("Save", &window);
  QLabel *lbTitle = new QLabel("###", &window);  // never translated
  QLabel *lbEmpty = new QLabel(&window);
  QGroupBox *gbMode = new QGroupBox("Mode", &window);
  QComboBox *cbMode = new QComboBox(gbMode);

  TTestWindow() {
    window.setObjectName("frmMain");
    window.setWindowTitle("Viewer");
    btSave->setObjectName("btSave");
    btSave->setToolTip("Save the picture");
    lbTitle->setObjectName("lbTitle");
    lbEmpty->setObjectName("lbEmpty");
    gbMode->setObjectName("gbMode");
    cbMode->setObjectName("cbMode");
    cbMode->addItems({"Fast", "Fine"});
  }
  QStringList Texts() const {
    return {window.windowTitle(), btSave->text(),  btSave->toolTip(),   lbTitle->text(),
            lbEmpty->text(),      gbMode->title(), cbMode->itemText(0), cbMode->itemText(1)};
  }
};

inline const QStringList kEnglish = {"Viewer", "Save", "Save the picture", "###", "", "Mode", "Fast", "Fine"};
inline const QStringList kFrench = {
    French("Viewer"), French("Save"), French("Save the picture"), "###", "", French("Mode"),
    French("Fast"),   French("Fine")};

// A localiser over a locale folder of its own.
struct TLocaliserFixture {
  TScopedXdgHome xdg;
  QTemporaryDir dir;
  TTestWindow w;
  TLocaliser localiser{&w.window};

  TLocaliserFixture() {
    localiser.revision = 5;
    localiser.folder_origin = SP_ABSOLUTE;
    localiser.folder_name = dir.filePath("Lang");
    localiser.file_prefix = "TST_";
    localiser.reg_key = kRegKey;
    localiser.set_auto_load(true);
    localiser.program_folder = dir.path();
    localiser.set_command_line({});
    localiser.add_in_code_texts(kCodeTexts);
  }

  // Writes a locale file with every text of the stores translated, then
  // forgets the translations again.
  QString WriteLocaleFile(uint32_t lcid, const std::function<QString(const QString &)> &translate = French) {
    for (TStored_Strings *store : {static_cast<TStored_Strings *>(&localiser.in_code),
                                   static_cast<TStored_Strings *>(&localiser.in_comps)})
      for (int i = 0; i < store->Count(); ++i) {
        store->Item(i)->set_locale(translate(store->Item(i)->original()));
        store->Item(i)->set_locale_rev(store->Item(i)->revision());
      }
    const QString path = localiser.Generate_translation_file(lcid);
    localiser.clear_localisation();
    return path;
  }

  // Starts, writes the French file and lists it without selecting it.
  void ListFrenchFile() {
    localiser.Start();
    WriteLocaleFile(1036);
    localiser.set_auto_load(false);
    localiser.HotLanguageSwitch();
  }
};
