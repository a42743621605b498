// The decoder module is opened on first use, once per process: a program
// without a usable module (missing, not a library, without the entry, of
// another version) gets a clear error from every decoder, never a crash.
// Each case runs in a child process of this test program, whose module is
// chosen by ZEL_DECODERS_MODULE before anything opens it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "SafeFileWrite.h"
#include "ZELDecoderModule.h"
#include "ZELMagick.h"
#include "ZELRawDecoder.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

namespace {

// The parent test starts this same executable once per unusable module, and the disabled test in
// that child tries the decoders and prints the reason it was given. The parent then reads the
// child's exit and output to tell a clear error from a crash, and one kind of failure from
// another. The last test runs in this process, with the module the build made.
const QString kUnavailable = QStringLiteral("the decoder module is not available: ");

}  // namespace

// Run by DecoderModule.MissingModuleGivesErrors in a child process.
TEST(DecoderModule, DISABLED_WithoutUsableModule) {
  // Without the variable the built module could load and the checks below would mean nothing, so
  // the test ends here.
  ASSERT_TRUE(qEnvironmentVariableIsSet("ZEL_DECODERS_MODULE"));
  QString why;
  EXPECT_EQ(DecoderModule(&why), nullptr);
  ASSERT_TRUE(why.startsWith(kUnavailable)) << why.toStdString();
  // The prefix is the same in each case; the parent looks for the case's own Reason in this line.
  std::printf("reason: %s\n", qPrintable(why));

  QTemporaryDir dir;
  // A complete picture, 2 x 2 pixels of 3 bytes making the 12, so a refusal can't be blamed on
  // short data.
  const QByteArray ppm = "P6\n2 2\n255\n" + QByteArray(12, '\x80');
  TBitmap32 bitmap;
  QString error;
  EXPECT_FALSE(MagickDecode(ppm, QStringLiteral("PPM"), bitmap, &error));
  EXPECT_TRUE(error.startsWith(kUnavailable)) << error.toStdString();
  int width = 0, height = 0;
  EXPECT_FALSE(MagickPing(ppm, QStringLiteral("PPM"), width, height));
  TBitmap32 picture(4, 4);
  QByteArray gif;
  // Emptied before the next call, or the message left by the last one would satisfy the check.
  error.clear();
  EXPECT_FALSE(MagickEncodeGif(picture, gif, &error));
  EXPECT_TRUE(error.startsWith(kUnavailable)) << error.toStdString();

  const QString raw = dir.filePath(QStringLiteral("a.nef"));
  ASSERT_TRUE(ReplaceFileContents(raw, QByteArray(4096, '\0')));
  // The plus turns each lambda into a plain function pointer; the braced list needs one common
  // type.
  for (auto call : {+[](const QString &f, QString *e) { TBitmap32 b; return TZELRawDecoder::Develop(f, true, b, e); },
                    +[](const QString &f, QString *e) { TBitmap32 b; return TZELRawDecoder::Thumbnail(f, b, e); },
                    +[](const QString &f, QString *e) { int w, h; return TZELRawDecoder::Size(f, false, w, h, e); }}) {
    error.clear();
    EXPECT_FALSE(call(raw, &error));
    EXPECT_TRUE(error.startsWith(kUnavailable)) << error.toStdString();
  }

  // The literal is split because "f" is a hex digit and would join \x18. The length is given
  // because the data has zero bytes: 24 in all, the 0x18 its size field states.
  const QByteArray heif = QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
  EXPECT_FALSE(IsHeifData(heif));
  error.clear();
  EXPECT_FALSE(DecodeHeif(heif, false, bitmap, &error));
  EXPECT_TRUE(error.startsWith(kUnavailable)) << error.toStdString();
  EXPECT_FALSE(HeifInfo(heif, width, height));
  EXPECT_TRUE(bitmap.Empty());

  // The loaders go on with what they have: Qt's formats, no HEIF.
  TZELWicLoader wic;
  EXPECT_TRUE(wic.IsValidFormat(QStringLiteral("a.png")));
  EXPECT_FALSE(wic.IsValidFormat(QStringLiteral("a.heic")));
  EXPECT_FALSE(wic.ExtensionList().contains(QStringLiteral(".avif")));
  const QString pnm = dir.filePath(QStringLiteral("a.ppm"));
  ASSERT_TRUE(ReplaceFileContents(pnm, ppm));
  TZELiemLoader wide;
  EXPECT_EQ(wide.LoadBitmapFromFile(&bitmap, raw, LM_FULLVIEW), LOAD_ERROR);
  EXPECT_EQ(wide.LoadBitmapFromFile(&bitmap, pnm, LM_FULLVIEW), LOAD_ERROR);
}

TEST(DecoderModule, MissingModuleGivesErrors) {
  QTemporaryDir dir;
  const QString text = dir.filePath(QStringLiteral("libzel_decoders.so"));
  ASSERT_TRUE(ReplaceFileContents(text, QByteArray(256, 'x')));
  const struct {
    QString Module;
    const char *Reason;
  } cases[] = {
      {dir.filePath(QStringLiteral("missing/libzel_decoders.so")), "No such file"},
      {text, "invalid ELF header"},
      {QStringLiteral(ZEL_DECODER_MODULE_WITHOUT_ENTRY), "no decoder table"},
      {QStringLiteral(ZEL_DECODER_MODULE_OF_OTHER_VERSION), "of version"},
      {QStringLiteral("libzel_decoders.so"), "relative name"},
  };
  for (const auto &c : cases) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_DECODERS_MODULE"), c.Module);
    child.setProcessEnvironment(env);
    // A DISABLED_ test is skipped even when the filter names it, so the second flag is needed.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DecoderModule.DISABLED_WithoutUsableModule"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000)) << c.Module.toStdString();
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    // A crash shows here; the exit code below has a meaning only after a normal exit.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A run whose filter matches no test can also exit with 0, so the count proves that the
    // child's test ran.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String(c.Reason))) << c.Reason << "\n" << out.toStdString();
  }
}

// The module of this build is found and of this version.
TEST(DecoderModule, TheBuiltModuleIsUsed) {
  if (qEnvironmentVariableIsSet("ZEL_DECODERS_MODULE")) GTEST_SKIP() << "a module is chosen from outside";
  QString why;
  const TDecoderTable *module = DecoderModule(&why);
  ASSERT_NE(module, nullptr) << why.toStdString();
  EXPECT_EQ(module->Version, kDecoderModuleVersion);
  TBitmap32 bitmap;
  const char ppm[] = "P6\n2 1\n255\n\xff\0\0\0\0\xff";
  // sizeof counts the literal's closing zero, so one is taken off: 11 header bytes and 6 of
  // pixels, red then blue, which would show swapped channels.
  ASSERT_TRUE(MagickDecode(QByteArray(ppm, sizeof ppm - 1), QStringLiteral("PPM"), bitmap));
  ASSERT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Pixel(0, 0), Color32(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(1, 0), Color32(0, 0, 255));
}
