// Subtitle files as they come: an SRT and an ASS file with the usual cues,
// written here, split into cues the way a reader of each format does, and
// every cue's text parsed into its tree. The files stay in the temporary
// folder as seeds for the subtitle fuzzers.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "SubtitleTestSupport.h"
#include "TestHelpers.h"
#include "U_SttBase.h"
#include "U_SubtitleMap.h"

namespace {

const char kSrt[] =
    "1\r\n"
    "00:00:01,000 --> 00:00:03,000\r\n"
    "Two lines of text,\r\n"
    "<i>the second in italics</i>\r\n"
    "\r\n"
    "2\r\n"
    "00:00:03,500 --> 00:00:05,000\r\n"
    "<font color=\"#80FF0000\" size=\"24\" face=\"DejaVu Sans\">Half red</font> and <b>unclosed bold\r\n"
    "\r\n"
    "3\r\n"
    "00:00:05,000 --> 00:00:07,000\r\n"
    "A stray </u> end and an <x>unknown</x> tag\r\n"
    "\r\n"
    "4\r\n"
    "00:00:07,000 --> 00:00:09,000\r\n"
    "{\\an8}On top<br>and below\r\n";

const char kAss[] =
    "[Script Info]\n"
    "; a comment line\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 720\n"
    "PlayResY: 576\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,27,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,1,2,2,75,75,"
    "62,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,{\\an8}At the top\n"
    "Dialogue: 0,0:00:03.00,0:00:05.00,Default,,0,0,0,,{\\pos(320,50)}Placed, with a comma\n"
    "Comment: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,not shown\n"
    "Dialogue: 0,0:00:06.00,0:00:08.00,Default,,0,0,0,,{\\fscx150}Wide\\Nnext line\n"
    "Dialogue: 0,0:00:08.00,0:00:09.00,Default,,0,0,0,,{a note}plain {\\i1}italic{\\i0} again\n";

// In a folder of the process's own: cases run at once in other processes.
QString WriteFile(const QString &name, const char *text) {
  static QTemporaryDir folder;
  const QString path = folder.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
  return path;
}

QString ReadFile(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QString::fromUtf8(f.readAll());
}

QString TreeOf(const QStringList &lines) {
  TSubtitleMap map;
  TTypeSettingEntry style;
  style.SetLineBreak(0);
  map.SetTypeSettingEntry(style);
  map.SetTaggedText(lines);
  map.BuildBlocks();
  return DumpTree(map.Block());
}

TEST(SubtitleFiles, SrtCues) {
  const QString text = ReadFile(WriteFile(QStringLiteral("zel_subtitles.srt"), kSrt));
  QStringList trees;
  for (const QString &cue : text.split(QRegularExpression(QStringLiteral("\\r?\\n\\r?\\n")), Qt::SkipEmptyParts)) {
    QStringList lines = cue.trimmed().split(QRegularExpression(QStringLiteral("\\r?\\n")));
    ASSERT_GE(lines.size(), 3);
    trees << TreeOf(lines.mid(2));
  }
  const QStringList expected = {
      "'Two lines of text,' BR I('the second in italics')",
      "F('Half red') ' and ' B('unclosed bold')",
      "'A stray ' U(' end and an <x>unknown</x> tag')",
      "A('On top' BR 'and below')",
  };
  EXPECT_EQ(trees, expected);
}

TEST(SubtitleFiles, AssCues) {
  const QString text = ReadFile(WriteFile(QStringLiteral("zel_subtitles.ass"), kAss));
  QStringList trees;
  for (const QString &line : text.split(QLatin1Char('\n'))) {
    if (!line.startsWith(QLatin1String("Dialogue:"))) continue;
    // The text is what follows the ninth comma.
    int at = 0;
    for (int i = 0; i < 9; ++i) at = int(line.indexOf(QLatin1Char(','), at)) + 1;
    trees << TreeOf({line.mid(at)});
  }
  const QStringList expected = {
      "A('At the top')",
      "A('Placed, with a comma')",
      "A('Wide next line')",
      "A('plain ' A('italic' A(' again')))",
  };
  EXPECT_EQ(trees, expected);
}

// A project's font file that is a named pipe, a link to /dev/zero or a folder
// is refused at once; a real font file is taken.
TEST(SubtitleFiles, FontFilesThatAreNoFiles) {
  QTemporaryDir dir;
  const std::vector<TSpecialFile> files = MakeSpecialFiles(dir.path(), QStringLiteral("Caption.ttf"));
  for (const TSpecialFile &file : files) {
    SCOPED_TRACE(file.Kind);
    bool added = true;
    EXPECT_TRUE(FinishesWithin([&] { added = AddPrivateFontFile(file.Path); }, files));
    EXPECT_FALSE(added);
  }
  const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  if (QFileInfo::exists(font)) {
    EXPECT_TRUE(AddPrivateFontFile(font));
  }
}

}  // namespace
