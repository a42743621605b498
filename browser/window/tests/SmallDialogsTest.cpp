// The comment, allow-update-check and sorting dialogs: the comment's hint
// and what survives a cancel, the answers the update question stores, and
// the main window's update handlers reading them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "F_About.h"
#include "F_Comment.h"
#include "F_FileFormats.h"
#include "F_Lumivue_Main.h"
#include "F_Screenshot.h"
#include "F_Sorting.h"
#include "F_allowcheckupdate.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_SystemUtils.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

TEST(CommentDialog, HintAndCancel) {
  TfrmComment dialog;
  EXPECT_EQ(dialog.ed_comment->placeholderText(), QStringLiteral("<Enter your comment here>"));

  // Confirmed without typing: no comment.
  dialog.SetComment(QString());
  EXPECT_EQ(WithModal(
                dialog, [&] { return dialog.ShowModal(); },
                [&] {
                  EXPECT_TRUE(dialog.ed_comment->text().isEmpty());
                  dialog.btOK->click();
                }),
            QDialog::Accepted);
  EXPECT_EQ(dialog.Comment(), QString());

  // The current comment is offered, wholly selected, and replaced by typing.
  dialog.SetComment(QStringLiteral("old words"));
  EXPECT_EQ(WithModal(
                dialog, [&] { return dialog.ShowModal(); },
                [&] {
                  EXPECT_EQ(dialog.ed_comment->text(), QStringLiteral("old words"));
                  EXPECT_EQ(dialog.ed_comment->selectedText(), QStringLiteral("old words"));
                  QTest::keyClicks(dialog.ed_comment, QStringLiteral("new words"));
                  dialog.btOK->click();
                }),
            QDialog::Accepted);
  EXPECT_EQ(dialog.Comment(), QStringLiteral("new words"));

  // Typed then cancelled: kept for the next showing.
  EXPECT_EQ(WithModal(
                dialog, [&] { return dialog.ShowModal(); },
                [&] {
                  dialog.ed_comment->setText(QStringLiteral("draft"));
                  dialog.btCancel->click();
                }),
            QDialog::Rejected);
  EXPECT_EQ(dialog.Comment(), QStringLiteral("draft"));
  WithModal(
      dialog, [&] { return dialog.ShowModal(); },
      [&] {
        EXPECT_EQ(dialog.ed_comment->text(), QStringLiteral("draft"));
        dialog.btCancel->click();
      });

  // The hint itself is no comment.
  dialog.SetComment(TfrmComment::HintText());
  EXPECT_EQ(dialog.Comment(), QString());
}

TEST(AllowCheckUpdateDialog, StoresTheAnswers) {
  TScopedXdgHome home;
  const QString lumivue = QStringLiteral("Software\\Tenvaro\\Lumivue");
  const QString update = lumivue + QStringLiteral("\\Update");
  struct Case {
    bool Yes, DontAsk;
    int Result, Allow, Show;
  };
  const Case cases[] = {
      {true, false, TFrm_AllowCheckUpdate::mrYes, 1, 1},
      {false, true, TFrm_AllowCheckUpdate::mrNo, 0, 0},
      {true, true, TFrm_AllowCheckUpdate::mrYes, 1, 0},
      {false, false, TFrm_AllowCheckUpdate::mrNo, 0, 1},
  };
  TFrm_AllowCheckUpdate dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Check update"));
  for (const Case &c : cases) {
    EXPECT_EQ(WithModal(
                  dialog, [&] { return dialog.exec(); },
                  [&] {
                    dialog.CkdontAskAgain->setChecked(c.DontAsk);
                    (c.Yes ? dialog.BtYes : dialog.BtNo)->click();
                  }),
              c.Result);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, update, QStringLiteral("AllowCheck"), -1), c.Allow);
    EXPECT_EQ(RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, lumivue, QStringLiteral("ShowAllowCheckUpdate"), -1),
              c.Show);
  }
}

TEST(SortingDialog, OkHides) {
  TFrmSorting dialog;
  EXPECT_EQ(dialog.lb_sorting->text(), QStringLiteral("Sorting picture list"));
  dialog.show();
  dialog.bt_OK->click();
  EXPECT_FALSE(dialog.isVisible());
}

TEST(UpdateHandlers, AskOnlyUntilToldNotTo) {
  TScopedXdgHome home;
  const QString lumivue = QStringLiteral("Software\\Tenvaro\\Lumivue");
  const QString update = lumivue + QStringLiteral("\\Update");
  auto w = std::make_unique<TfrmMain>(QStringList{});
  // Asked by default: "No" with "Do not ask again" refuses and stores both.
  bool can = true;
  WithModal(
      *w->Frm_AllowCheckUpdate(), [&] { w->NetUpdaterUpdateCheckRequest(can); },
      [&] {
        w->Frm_AllowCheckUpdate()->CkdontAskAgain->setChecked(true);
        w->Frm_AllowCheckUpdate()->BtNo->click();
      });
  EXPECT_FALSE(can);
  EXPECT_EQ(RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, update, QStringLiteral("AllowCheck"), -1), 0);
  EXPECT_EQ(RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, lumivue, QStringLiteral("ShowAllowCheckUpdate"), -1), 0);
  // Later checks are refused without a question (a dialog would stall here).
  can = true;
  w->NetUpdaterUpdateCheckRequest(can);
  EXPECT_FALSE(can);
  EXPECT_FALSE(w->Frm_AllowCheckUpdate()->isVisible());
  ASSERT_TRUE(RegistryWriteInteger(TRegRoot::HKEY_CURRENT_USER, update, QStringLiteral("AllowCheck"), 1));
  w->NetUpdaterUpdateCheckRequest(can);
  EXPECT_TRUE(can);
  // Told not to ask, the report stays silent too (no box opens).
  {
    TUnwantedModals boxes;
    w->NetUpdaterUpdateCheckReport(false);
    w->NetUpdaterUpdateCheckReport(true);
    EXPECT_EQ(boxes.Seen(), QStringList()) << boxes.Seen().join(u'\n').toStdString();
  }
}

// For looking at the dialogs as a user would: run with
// --gtest_also_run_disabled_tests on an X server and take a picture of the
// screen while they stand there (8 s).
TEST(DialogLook, DISABLED_ShowAll) {
  TScopedXdgHome home;
  TfrmScreenshot screenshot;
  screenshot.SetValues(false, QStringLiteral("Screenshot"), 0x4078);
  TfrmFileFormats formats;
  TfrmComment comment;
  comment.SetComment(QString());
  TFrm_AllowCheckUpdate allow;
  TFrmSorting sorting;
  const QList<QPair<QDialog *, QPoint>> places = {
      {&screenshot, {20, 20}}, {&formats, {420, 20}}, {&comment, {900, 20}}, {&allow, {900, 200}},
      {&sorting, {900, 380}}};
  for (const auto &[dialog, at] : places) {
    dialog->move(at);
    dialog->show();
  }
  QTest::qWait(8000);
}

}  // namespace
