// The seven field kinds in their XML forms: what they write and what they
// read back, including the texts a hand-edited file may hold. Also run with a
// German locale (decimal comma) to show the locale never leaks in.

#include "AllFieldKindsNode.h"
#include "SimpleXml.h"

#include <gtest/gtest.h>
#include <QLocale>
#include <clocale>
#include <cmath>
#include <optional>
#include <variant>

namespace {

using TValue = std::variant<QString, bool, double, int32_t, TColor4b, TVector3f, TRotationf>;

// A node carrying one field of each kind.
class TAllKinds : public TAllFieldKindsNode {
 public:
  static QString ClassName() { return QStringLiteral("TAllKinds"); }
  QString GetClassName() const override { return ClassName(); }
  // This becomes the element's tag in the written text, and the Name field shows it too as long as
  // no name has been set.
  QString GetNodeType() const override { return QStringLiteral("AllKinds"); }
};

void ExpectGermanWhenAsked() {
  // Without the variable the check is skipped, so the same tests also pass on a machine with any
  // other locale.
  if (qEnvironmentVariableIsEmpty("ZEL_EXPECT_GERMAN_LOCALE")) return;
  // The locale really is German here, or the run proves nothing.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  // The C library and Qt keep separate locales, and number conversion could go through either, so
  // both must use the comma.
  EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
}

QString Attr(const TXmlNode *el, const char *name) {
  bool found = false;
  const QString v = el->Attribute(QLatin1String(name), &found);
  // An absent attribute gets a text of its own, so it cannot pass for one that is present but
  // empty.
  return found ? v : QStringLiteral("<missing>");
}

TEST(FieldForms, WrittenForms) {
  ExpectGermanWhenAsked();
  struct Case {
    const char *field;
    TValue value;
    std::vector<std::pair<const char *, const char *>> attributes;
  };
  // Doubles are written with 15 significant digits: 0.12345678901234567 becomes 0.123456789012346,
  // and 1234567890123456789, too long for that, turns to exponent form. Floats are widened first,
  // so 0.08f shows as 0.0799999982118607 where the double 0.08 stays 0.08. The smallest int32_t is
  // spelled -2147483647 - 1 because 2147483648 does not fit an int.
  const std::vector<Case> cases = {
      {"S", QStringLiteral("a \"b\" <c> & d"), {{"Value", "a \"b\" <c> & d"}}},
      {"B", true, {{"Value", "TRUE"}}},
      {"B", false, {{"Value", "FALSE"}}},
      {"D", double(0.08f), {{"Value", "0.0799999982118607"}}},
      {"D", 0.08, {{"Value", "0.08"}}},
      {"D", 1e-7, {{"Value", "1e-07"}}},
      {"D", 1e20, {{"Value", "1e+20"}}},
      {"D", -0.0, {{"Value", "-0"}}},
      {"D", 1.0, {{"Value", "1"}}},
      {"D", 123456789012345.0, {{"Value", "123456789012345"}}},
      {"D", 0.12345678901234567, {{"Value", "0.123456789012346"}}},
      {"D", 1234567890123456789.0, {{"Value", "1.23456789012346e+18"}}},
      {"I", int32_t(-2147483647 - 1), {{"Value", "-2147483648"}}},
      {"I", int32_t(42), {{"Value", "42"}}},
      {"C", TColor4b(1, 2, 3, 255), {{"R", "1"}, {"G", "2"}, {"B", "3"}, {"A", "255"}}},
      {"V", TVector3f{0.5f, -2.0f, 0.08f}, {{"X", "0.5"}, {"Y", "-2"}, {"Z", "0.0799999982118607"}}},
      {"R",
       TRotationf{0, 0, 1, 3.14159274f},
       {{"A", "3.14159274101257"}, {"X", "0"}, {"Y", "0"}, {"Z", "1"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    auto node = TVrane_Node::New<TAllKinds>();
    // The lambda is compiled once for each alternative of the variant. With a plain if, every
    // assignment would have to compile for every type, and a QString cannot be assigned to a bool;
    // if constexpr drops the branches that do not match.
    std::visit(
        [&](const auto &v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, QString>) node->S = v;
          if constexpr (std::is_same_v<T, bool>) node->B = v;
          if constexpr (std::is_same_v<T, double>) node->D = v;
          if constexpr (std::is_same_v<T, int32_t>) node->I = v;
          if constexpr (std::is_same_v<T, TColor4b>) node->C = v;
          if constexpr (std::is_same_v<T, TVector3f>) node->V = v;
          if constexpr (std::is_same_v<T, TRotationf>) node->R = v;
        },
        c.value);
    TXmlNode holder(TXmlNode::EKind::Element, QStringLiteral("holder"));
    const TXmlNode *el = node->GetField(QLatin1String(c.field))->GenXML(QLatin1String(c.field), &holder);
    // An exact count catches surplus attributes, and ASSERT keeps the loop below from indexing
    // past the end.
    ASSERT_EQ(el->Attributes().size(), qsizetype(c.attributes.size()));
    for (size_t i = 0; i < c.attributes.size(); ++i) {
      EXPECT_EQ(el->Attributes()[qsizetype(i)].first, QLatin1String(c.attributes[i].first));  // order
      EXPECT_EQ(Attr(el, c.attributes[i].first), QString::fromUtf8(c.attributes[i].second));
    }
    // What was written reads back to the same value.
    auto again = TVrane_Node::New<TAllKinds>();
    again->GetField(QLatin1String(c.field))->Assign(*el);
    EXPECT_EQ(again->S, node->S);
    EXPECT_EQ(again->B, node->B);
    EXPECT_EQ(again->I, node->I);
    EXPECT_EQ(again->C, node->C);
    // Exact equality holds for floats: nine significant digits are enough to restore one, and 15
    // are written.
    EXPECT_EQ(again->V, node->V);
    EXPECT_EQ(again->R, node->R);
    // Only the sign of D is compared. Fifteen digits do not restore every double,
    // 0.12345678901234567 among them, and == would not notice a lost minus since -0.0 equals 0.0.
    if (std::holds_alternative<double>(c.value)) {
      EXPECT_EQ(std::signbit(again->D), std::signbit(node->D));
    }
  }
}

struct ReadCase {
  const char *field;
  std::vector<std::pair<const char *, const char *>> attributes;
  std::optional<TValue> expected;  // nullopt: the load fails
};

TValue ValueOf(const TAllKinds &n, const char *field) {
  // The field names are single letters, so the first character decides; R falls to the default.
  switch (field[0]) {
    case 'S':
      return n.S;
    case 'B':
      return n.B;
    case 'D':
      return n.D;
    case 'I':
      return n.I;
    case 'C':
      return n.C;
    case 'V':
      return n.V;
    default:
      return n.R;
  }
}

TEST(FieldForms, ReadForms) {
  ExpectGermanWhenAsked();
  // A bool never fails on its text: "true" in any case is true, the rest is false, and only a
  // missing attribute is an error. Numbers must be whole and finite, with a point and no blanks.
  // Colour parts are read as int32_t and cut to a byte, so 300 gives 300 - 256 = 44 and -1 gives
  // 255, while 4294967296 is too large and fails. 1e39 is a fine double but exceeds the float
  // range of a vector part.
  const std::vector<ReadCase> cases = {
      {"S", {{"Value", ""}}, QString()},
      {"S", {{"Value", "x y"}}, QStringLiteral("x y")},
      {"S", {}, std::nullopt},
      {"B", {{"Value", "true"}}, true},
      {"B", {{"Value", "True"}}, true},
      {"B", {{"Value", "TRUE"}}, true},
      {"B", {{"Value", "1"}}, false},
      {"B", {{"Value", "yes"}}, false},
      {"B", {{"Value", ""}}, false},
      {"B", {}, std::nullopt},
      {"D", {{"Value", "0.0799999982118607"}}, 0.0799999982118607},
      {"D", {{"Value", "1e-7"}}, 1e-7},
      {"D", {{"Value", "1E-07"}}, 1e-7},
      {"D", {{"Value", "1e+20"}}, 1e20},
      {"D", {{"Value", "1E20"}}, 1e20},
      {"D", {{"Value", "+2.5"}}, 2.5},
      {"D", {{"Value", "-0"}}, -0.0},
      {"D", {{"Value", "0.12345678901234567"}}, 0.12345678901234567},
      {"D", {{"Value", ""}}, std::nullopt},
      {"D", {{"Value", "1,5"}}, std::nullopt},
      {"D", {{"Value", "nan"}}, std::nullopt},
      {"D", {{"Value", "inf"}}, std::nullopt},
      {"D", {{"Value", "-inf"}}, std::nullopt},
      {"D", {{"Value", "1e999"}}, std::nullopt},
      {"D", {{"Value", "0x10"}}, std::nullopt},
      {"D", {{"Value", " 1"}}, std::nullopt},
      {"D", {{"Value", "+-1"}}, std::nullopt},
      {"D", {{"Value", "1.5\xc2\xa0"}}, std::nullopt},
      {"D", {}, std::nullopt},
      {"I", {{"Value", "2147483647"}}, int32_t(2147483647)},
      {"I", {{"Value", "-2147483648"}}, int32_t(-2147483647 - 1)},
      {"I", {{"Value", "2147483648"}}, std::nullopt},
      {"I", {{"Value", "-2147483649"}}, std::nullopt},
      {"I", {{"Value", "1.5"}}, std::nullopt},
      {"I", {{"Value", "1,5"}}, std::nullopt},
      {"I", {{"Value", ""}}, std::nullopt},
      {"I", {{"Value", "1e3"}}, std::nullopt},
      {"C", {{"R", "300"}, {"G", "-1"}, {"B", "0"}, {"A", "255"}}, TColor4b(44, 255, 0, 255)},
      {"C", {{"R", "1"}, {"G", "2"}, {"B", "3"}}, std::nullopt},
      {"C", {{"R", "1"}, {"G", "2"}, {"B", "3"}, {"A", "4294967296"}}, std::nullopt},
      {"V", {{"X", "1"}, {"Y", "2.5"}, {"Z", "-3"}}, TVector3f{1, 2.5f, -3}},
      {"V", {{"X", "1"}, {"Y", "2"}}, std::nullopt},
      {"V", {{"X", "1"}, {"Y", "2"}, {"Z", "1e39"}}, std::nullopt},
      {"V", {{"X", "1"}, {"Y", "nan"}, {"Z", "0"}}, std::nullopt},
      {"R", {{"A", "1.5"}, {"X", "0"}, {"Y", "1"}, {"Z", "0"}}, TRotationf{0, 1, 0, 1.5f}},
      {"R", {{"X", "0"}, {"Y", "1"}, {"Z", "0"}}, std::nullopt},
      {"R", {{"A", "1,5"}, {"X", "0"}, {"Y", "1"}, {"Z", "0"}}, std::nullopt},
  };
  for (const ReadCase &c : cases) {
    // Many rows share a field, so the trace spells out the attributes to identify the failing one.
    std::string trace = c.field;
    for (const auto &a : c.attributes) trace += std::string(" ") + a.first + "=\"" + a.second + "\"";
    SCOPED_TRACE(trace);
    TXmlNode el(TXmlNode::EKind::Element, QLatin1String(c.field));
    // Values go through UTF-8 because one row ends in a no-break space, written as the two bytes
    // c2 a0.
    for (const auto &a : c.attributes) el.SetAttribute(QLatin1String(a.first), QString::fromUtf8(a.second));
    auto node = TVrane_Node::New<TAllKinds>();
    node->D = 99;  // shows that a failed read leaves the value alone
    TField *field = node->GetField(QLatin1String(c.field));
    ASSERT_NE(field, nullptr);
    if (!c.expected) {
      EXPECT_THROW(field->Assign(el), EVraneXmlError);
      // Only D was given a starting value that differs from its default, so only there can an
      // unwanted write be seen.
      if (c.field[0] == 'D') {
        EXPECT_EQ(node->D, 99);
      }
      // A row that must fail has no expected value to read, so the comparison below has to be
      // skipped.
      continue;
    }
    ASSERT_NO_THROW(field->Assign(el));
    const TValue got = ValueOf(*node, c.field);
    // The variants compare by kind and value. QString() is a null string, yet it equals the empty
    // text that was read.
    EXPECT_TRUE(got == *c.expected);
    if (c.field[0] == 'D') {
      // Needed for the "-0" row, which the comparison above would accept with either sign.
      EXPECT_EQ(std::signbit(node->D), std::signbit(std::get<double>(*c.expected)));
    }
  }
}

// The same written node as whole bytes, so the locale cannot creep into any
// part of the text.
TEST(FieldForms, NodeTextIsLocaleFree) {
  ExpectGermanWhenAsked();
  auto node = TVrane_Node::New<TAllKinds>();
  // In German form this would be 1234,5 or 1.234,5, and the integer below could gain grouping
  // points, so both kinds of leak would show.
  node->D = 1234.5;
  // The two extreme floats bring in exponents. Widened, 1e-7f is 1.00000001168610e-07 in 15
  // digits, and the trailing zero is dropped in the text.
  node->V = {0.25f, 1e-7f, 1e20f};
  node->I = 1234567;
  TXmlNode holder(TXmlNode::EKind::Element, QStringLiteral("h"));
  QString text;
  node->GenXML(&holder)->Write(text);
  // The inherited Name comes first, then the fields in the order CreateFields registers them, so a
  // changed registration order changes this text. Fields still at their defaults, such as S and C,
  // are written as well.
  EXPECT_EQ(text.toStdString(),
            QStringLiteral("<AllKinds><Name Value=\"AllKinds\"/><S Value=\"\"/><B Value=\"FALSE\"/>"
                           "<D Value=\"1234.5\"/><I Value=\"1234567\"/>"
                           "<C R=\"0\" G=\"0\" B=\"0\" A=\"0\"/>"
                           "<V X=\"0.25\" Y=\"1.0000000116861e-07\" Z=\"1.00000002004088e+20\"/>"
                           "<R A=\"0\" X=\"0\" Y=\"0\" Z=\"0\"/></AllKinds>")
                .toStdString());
}

}  // namespace
