// Published properties as text, and the rules that choose which ones the
// localiser translates, on real widgets (offscreen).
#include <gtest/gtest.h>

#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include "U_stored_props.h"

class TPropProbe : public QObject {
  Q_OBJECT
  Q_PROPERTY(int count MEMBER count)
  Q_PROPERTY(qlonglong big MEMBER big)
  Q_PROPERTY(double ratio MEMBER ratio)
  Q_PROPERTY(QChar letter MEMBER letter)
  Q_PROPERTY(QString caption MEMBER caption)
  Q_PROPERTY(bool showHint MEMBER showHint)
  Q_PROPERTY(Mode mode MEMBER mode)
  Q_PROPERTY(Options options READ getOptions WRITE setOptions)
  Q_PROPERTY(QStringList lines MEMBER lines)
  Q_PROPERTY(QColor color MEMBER color)
  Q_PROPERTY(QFont font MEMBER font)
  Q_PROPERTY(QObject *child MEMBER child)

 public:
  enum Mode { mdFirst, mdSecond };
  Q_ENUM(Mode)
  enum Option { opBold = 1, opWide = 2 };
  Q_DECLARE_FLAGS(Options, Option)
  Q_FLAG(Options)

  Options getOptions() const { return options; }
  void setOptions(Options o) { options = o; }

  int count = 7;
  qlonglong big = 1;
  double ratio = 0.5;
  QChar letter = 'x';
  QString caption = "Hello";
  bool showHint = true;
  Mode mode = mdFirst;
  Options options = opBold;
  QStringList lines{"one", "two"};
  QColor color = Qt::red;
  QFont font;
  // A plain pointer that owns nothing: tests point it at probes on the stack and set it to null to
  // try a broken path.
  QObject *child = nullptr;
};

TEST(PropText, ReadsEveryKind) {
  TPropProbe p;
  // A bool counts as an enum with the texts True and False, and a string list is joined by line
  // feeds without one at the end. Color, child and font have no text of their own and read as
  // empty; a font is reached through paths such as font.Size.
  const struct {
    const char *name;
    TRunKind kind;
    QString text;
  } cases[] = {
      {"count", TRunKind::Integer, "7"},
      {"big", TRunKind::Int64, "1"},
      {"ratio", TRunKind::Float, "0.5"},
      {"letter", TRunKind::Char, "x"},
      {"caption", TRunKind::String, "Hello"},
      {"showHint", TRunKind::Enum, "True"},
      {"mode", TRunKind::Enum, "mdFirst"},
      {"options", TRunKind::Set, "opBold"},
      {"lines", TRunKind::StringList, "one\ntwo"},
      {"color", TRunKind::Unknown, ""},
      {"child", TRunKind::Object, ""},
      {"font", TRunKind::Font, ""},
  };
  for (const auto &c : cases) {
    const auto prop = FindProperty(&p, c.name);
    ASSERT_TRUE(prop) << c.name;
    EXPECT_EQ(RunKindOf(*prop), c.kind) << c.name;
    EXPECT_EQ(GetPropText(&p, c.name), c.text) << c.name;
  }
  EXPECT_EQ(GetPropText(&p, "CAPTION"), "Hello");  // names ignore case
  EXPECT_EQ(GetPropText(&p, "nothing"), "");
}

// Answers are kept per class and name: asked again, in another case, of
// another class that has the name elsewhere or not at all, or of a class
// that adds it, each object still gets its own class's property.
TEST(PropText, FindsEachClasssOwnPropertyWhenAskedAgain) {
  TPropProbe probe;
  QLabel label;
  QPushButton button;
  QObject plain;
  for (int round = 0; round < 2; ++round) {
    for (const char *name : {"text", "TEXT", "Text"}) {
      const auto onLabel = FindProperty(&label, name);
      const auto onButton = FindProperty(&button, name);
      ASSERT_TRUE(onLabel && onButton) << name;
      // QLabel declares text itself, while QPushButton inherits it from QAbstractButton, so the
      // declaring class shows whether an answer leaked from one widget to the other.
      EXPECT_EQ(onLabel->enclosingMetaObject(), &QLabel::staticMetaObject) << name;
      EXPECT_EQ(onButton->enclosingMetaObject(), &QAbstractButton::staticMetaObject) << name;
      EXPECT_FALSE(FindProperty(&probe, name)) << name;
      EXPECT_FALSE(FindProperty(&plain, name)) << name;
    }
    const auto caption = FindProperty(&probe, "Caption");
    ASSERT_TRUE(caption);
    EXPECT_STREQ(caption->name(), "caption");
    EXPECT_FALSE(FindProperty(&plain, "caption"));
    EXPECT_STREQ(FindProperty(&plain, "OBJECTNAME")->name(), "objectName");
    // An empty name and a null object both give no property instead of failing.
    EXPECT_FALSE(FindProperty(&label, QString()));
    EXPECT_FALSE(FindProperty(nullptr, "text"));
  }
  label.setText("shown");
  button.setText("pressed");
  EXPECT_EQ(GetPropText(&label, "TEXT"), "shown");
  EXPECT_EQ(GetPropText(&button, "TEXT"), "pressed");
}

TEST(PropText, WritesEveryKindAndKeepsValuesOnBadText) {
  // The converted field says whether the text was accepted for the property's kind, not whether
  // the value changed: "abc" for count returns true and leaves 7, while an unknown enum name, an
  // unknown flag or an empty text for a letter returns false. A letter takes the first character
  // of a longer text, and an empty set text clears all flags.
  const struct {
    const char *name, *text;
    bool converted;
    const char *after;
  } cases[] = {
      {"count", "42", true, "42"},
      {"count", "abc", true, "7"},  // no number: the value stays
      {"big", "-9000000000", true, "-9000000000"},
      {"ratio", "2.25", true, "2.25"},
      {"ratio", "x", true, "0.5"},
      {"letter", "yz", true, "y"},
      {"letter", "", false, "x"},
      {"caption", "", true, ""},
      {"showHint", "false", true, "False"},
      {"showHint", "maybe", false, "True"},
      {"mode", "mdSecond", true, "mdSecond"},
      {"mode", "mdThird", false, "mdFirst"},
      {"options", "opBold, opWide", true, "opBold,opWide"},
      {"options", "", true, ""},
      {"options", "opNone", false, "opBold"},
      {"lines", "a\nb\nc", true, "a\nb\nc"},
      {"color", "blue", false, ""},
      {"child", "x", false, ""},
  };
  for (const auto &c : cases) {
    // A new probe for each row, so a value that stays is the default and not the result of an
    // earlier row.
    TPropProbe p;
    EXPECT_EQ(TextToProp(&p, *FindProperty(&p, c.name), c.text), c.converted) << c.name << " " << c.text;
    EXPECT_EQ(GetPropText(&p, c.name), c.after) << c.name << " " << c.text;
  }
  TPropProbe p;
  EXPECT_TRUE(SetPropText(&p, "count", "abc"));  // the property exists
  EXPECT_FALSE(SetPropText(&p, "missing", "1"));
}

// A dotted path goes through an object property to a property of that object, through a font to
// one of its parts, or through text and lists by the last name Text. The first part must be of
// such a kind: count.caption is refused since an integer has nothing below it.
TEST(PropText, DottedPaths) {
  TPropProbe p, child;
  child.caption = "inner";
  p.child = &child;
  QPlainTextEdit memo;
  memo.setPlainText("old\nlines");

  EXPECT_TRUE(IsPublishedPropPath(&p, "child.caption"));
  EXPECT_TRUE(IsPublishedPropPath(&p, "font.Size"));
  EXPECT_TRUE(IsPublishedPropPath(&p, "lines.text"));
  EXPECT_FALSE(IsPublishedPropPath(&p, "count.caption"));
  EXPECT_FALSE(IsPublishedPropPath(&p, "font.Colour"));
  EXPECT_FALSE(IsPublishedPropPath(&p, "child.nothing"));

  EXPECT_EQ(GetPropPathText(&p, "child.caption"), "inner");
  EXPECT_TRUE(SetPropPathText(&p, "child.mode", "mdSecond"));
  EXPECT_EQ(child.mode, TPropProbe::mdSecond);
  EXPECT_TRUE(SetPropPathText(&p, "font.Size", "17"));
  EXPECT_EQ(p.font.pointSize(), 17);
  EXPECT_TRUE(SetPropPathText(&p, "font.Style", "fsBold,fsItalic"));
  EXPECT_TRUE(p.font.bold() && p.font.italic());
  EXPECT_TRUE(SetPropPathText(&p, "LINES.Text", "x\ny"));
  EXPECT_EQ(p.lines, QStringList({"x", "y"}));
  EXPECT_TRUE(SetPropPathText(&memo, "plainText.Text", "all\nnew"));
  EXPECT_EQ(memo.toPlainText(), "all\nnew");
  EXPECT_FALSE(SetPropPathText(&p, "nothing.caption", "x"));
  // With no object behind child there is nothing to write to, so the same path now fails.
  p.child = nullptr;
  EXPECT_FALSE(SetPropPathText(&p, "child.caption", "x"));
}

// A small window as a designer would lay it out.
struct TWindowFixture {
  // Declared first since the widgets below take it as parent in their initialisers. It deletes
  // them with itself, so the plain pointers need no cleanup and must not be used after the fixture
  // is gone.
  QWidget window;
  QPushButton *btSave = new QPushButton("Save", &window);
  QGroupBox *gbOptions = new QGroupBox("Options", &window);
  QLabel *lbName = new QLabel("Name:", gbOptions);
  QLineEdit *edName = new QLineEdit(&window);
  QPlainTextEdit *meNotes = new QPlainTextEdit(&window);
  QSpinBox *seCount = new QSpinBox(&window);
  QComboBox *cbMode = new QComboBox(&window);
  QPushButton *unnamed = new QPushButton("Unnamed", &window);

  TWindowFixture() {
    window.setObjectName("frmImage");
    window.setWindowTitle("Image");
    btSave->setObjectName("btSave");
    btSave->setToolTip("Saves the picture");
    gbOptions->setObjectName("gbOptions");
    lbName->setObjectName("lbName");
    edName->setObjectName("edName");
    edName->setPlaceholderText("Type a name");
    meNotes->setObjectName("meNotes");
    // The final line feed must not count as a third, empty line when the rules read this text as a
    // list.
    meNotes->setPlainText("first\nsecond\n");
    seCount->setObjectName("seCount");
    cbMode->setObjectName("cbMode");
    cbMode->addItems({"Fast", "Fine"});
  }
};

TEST(SavedProps, DefaultRulesOnRealWidgets) {
  TWindowFixture f;
  Tsaved_props rules;
  rules.SetDefaultProps();
  // Collects the keys a widget would offer for translation: a rule must accept it, and its
  // original text must be worth translating. The index -1 asks for the key without a line number
  // at the end.
  const auto accepted = [&](const QObject *o) {
    QStringList keys;
    for (int i = 0; i < rules.Count(); ++i)
      if (rules[i].Accept(o) && !IsUntranslatableText(rules[i].Get_original_value(o)))
        keys << rules[i].Get_original_SearchName(o, -1);
    return keys;
  };
  EXPECT_EQ(ComponentPath(f.btSave), "frmImage.btSave");
  EXPECT_EQ(ComponentPath(f.lbName), "frmImage.lbName");  // containers add nothing
  EXPECT_EQ(ComponentPath(&f.window), "frmImage");
  // The menu is on the stack but has the window as parent. Being declared after f, it is destroyed
  // first and leaves the window's children, so it is not deleted twice.
  QMenu menu("File", &f.window);
  menu.setObjectName("menuFile");
  QAction *open = menu.addAction("Open");
  open->setObjectName("actOpen");
  EXPECT_EQ(ComponentPath(&menu), "frmImage.menuFile");
  EXPECT_EQ(ComponentPath(open), "frmImage.actOpen");
  EXPECT_EQ(accepted(&menu), QStringList({"frmImage.menuFile.title"}));
  // An action's tooltip follows its text until set: both are offered.
  EXPECT_EQ(accepted(open), QStringList({"frmImage.actOpen.text", "frmImage.actOpen.toolTip"}));
  EXPECT_EQ(accepted(f.btSave), QStringList({"frmImage.btSave.text", "frmImage.btSave.toolTip"}));
  EXPECT_EQ(accepted(f.gbOptions), QStringList({"frmImage.gbOptions.title"}));
  EXPECT_EQ(accepted(&f.window), QStringList({"frmImage.windowTitle"}));
  EXPECT_EQ(accepted(f.edName), QStringList({"frmImage.edName.placeholderText"}));
  EXPECT_TRUE(accepted(f.unnamed).isEmpty());
  // The spin box's text is read-only, and its inner line edit is Qt's own.
  EXPECT_TRUE(accepted(f.seCount).isEmpty());
  for (QObject *inner : f.seCount->findChildren<QObject *>()) EXPECT_TRUE(accepted(inner).isEmpty());

  // Relies on the order of the default rules; the name check below stops the test if that order
  // changes.
  const Tsaved_prop &lines = rules[6];
  ASSERT_EQ(lines.name, "plainText");
  ASSERT_TRUE(lines.Get_original_list(f.meNotes));
  EXPECT_EQ(*lines.Get_original_list(f.meNotes), QStringList({"first", "second"}));
  EXPECT_EQ(lines.Get_Original_count(f.meNotes), 2);
  EXPECT_EQ(lines.Get_original_SearchName(f.meNotes, 1), "frmImage.meNotes.plainText.1");
}

TEST(SavedProps, FontIsLocalisedOnlyWhereTheWidgetSetsItsOwn) {
  TWindowFixture f;
  Tsaved_props rules;
  rules.SetDefaultProps();
  const Tsaved_prop &font = rules[rules.Count() - 1];
  ASSERT_EQ(font.kind, PROP_FONT);
  // Without a font of its own the button follows the inherited one, so there is nothing to
  // translate.
  EXPECT_FALSE(font.Accept(f.btSave));
  QFont own("DejaVu Sans", 11);
  own.setBold(true);
  f.btSave->setFont(own);
  EXPECT_TRUE(font.Accept(f.btSave));
  EXPECT_EQ(font.Get_original_value(f.btSave), "Name=DejaVu Sans|Size=11|Height=-1|Style=fsBold");
  // The value splits at the bars into Name, Size, Height and Style, hence 4.
  EXPECT_EQ(font.Get_Original_count(f.btSave), 4);
}

TEST(SavedProps, GatesAndComponentLists) {
  TWindowFixture f;
  Tsaved_props rules;
  // A hint gated on a property: localised only while the gate holds.
  Tsaved_prop &hint = rules.Add("toolTip", PROP_TEXT, "enabled", 1);
  EXPECT_TRUE(hint.Accept(f.btSave));
  f.btSave->setEnabled(false);
  EXPECT_FALSE(hint.Accept(f.btSave));
  // A gate the component does not have is skipped; one of no ordinal kind refuses.
  EXPECT_TRUE(rules.Add("text", PROP_TEXT, "noSuchGate", 1).Accept(f.btSave));
  EXPECT_FALSE(rules.Add("text", PROP_TEXT, "toolTip", 0).Accept(f.btSave));

  Tsaved_prop &only = rules.Add("text", PROP_TEXT);
  only.components_excluded = false;
  EXPECT_FALSE(only.Accept(f.btSave));  // an empty "only these" list admits nothing
  only.components.Add("FRMIMAGE.BTSAVE");
  EXPECT_TRUE(only.Accept(f.btSave));
  // The list shared by all rules wins over the rule's own list, which still names the button.
  rules.excluded.Add("frmImage.btSave");
  EXPECT_FALSE(only.Accept(f.btSave));

  // A property of the wrong kind for the rule.
  EXPECT_FALSE(rules.Add("toolTip", PROP_ORDINAL).Accept(f.edName));
  EXPECT_FALSE(rules.Add("maxLength", PROP_TEXT).Accept(f.edName));
  EXPECT_TRUE(rules.Add("maxLength", PROP_ORDINAL).Accept(f.edName));
}

TEST(SavedProps, ObjectPropertiesWithAndWithoutSubNames) {
  TPropProbe owner, child;
  owner.setObjectName("probe");
  child.caption = "Inner";
  // Left empty so that lines, though asked for by name below, adds nothing to the value.
  child.lines = {};
  owner.child = &child;
  Tsaved_props rules;
  // An object property reads as name=value pieces joined by bars, in order of declaration. The
  // reference cls is used again after a further call of Add, so it has to stay valid while rules
  // are added.
  Tsaved_prop &cls = rules.Add("child", PROP_CLASS);
  EXPECT_TRUE(cls.Accept(&owner));
  EXPECT_TRUE(cls.Get_original_value(&owner).startsWith("count=7|big=1|ratio=0.5|letter=x|caption=Inner|"));
  cls.SubPropNames.Assign({"caption", "lines", "nothing"});
  EXPECT_EQ(cls.Get_original_value(&owner), "caption=Inner");
  Tsaved_prop &asLines = rules.Add("child", PROP_STRINGS);
  ASSERT_TRUE(asLines.Get_original_list(&owner));
  EXPECT_EQ(asLines.Get_original_list(&owner)->at(4), "caption=Inner");
  // No sub name matches, so no text is left and the rule refuses the object.
  cls.SubPropNames.Assign({"nothing"});
  EXPECT_FALSE(cls.Accept(&owner));
  owner.child = nullptr;
  EXPECT_FALSE(rules.Add("child", PROP_CLASS).Accept(&owner));
}

TEST(LocalisableStrings, AdaptersOfItemWidgets) {
  QComboBox combo;
  combo.addItems({"Fast", "Fine"});
  combo.setCurrentIndex(1);
  auto strings = LocalisableStringsOf(&combo);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->Count(), 2);
  EXPECT_EQ(strings->Text(1), "Fine");
  strings->SetText(1, "Fein");
  EXPECT_EQ(combo.currentText(), "Fein");
  // An index past the end is ignored on writing and reads as empty.
  strings->SetText(5, "ignored");
  EXPECT_EQ(strings->Text(5), "");

  QTabWidget tabs;
  tabs.addTab(new QWidget, "General");
  EXPECT_EQ(LocalisableStringsOf(&tabs)->Text(0), "General");
  QTreeWidget tree;
  tree.setHeaderLabels({"Name", "Size"});
  auto header = LocalisableStringsOf(&tree);
  header->SetText(1, "Größe");
  EXPECT_EQ(tree.headerItem()->text(1), "Größe");
  QPushButton button;
  EXPECT_FALSE(LocalisableStringsOf(&button));
}

#include "StoredPropsTest.moc"
