// The fields' settings-store forms: what each kind writes, what it reads
// back, and that missing values leave a property as it was.

#include "AllFieldKindsNode.h"
#include "TestHelpers.h"
#include "ZelRegistry.h"

#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("Software\\ZEL\\Slidora\\Scene");
constexpr TRegRoot kRoot = TRegRoot::HKEY_CURRENT_USER;

// Starting values a load must leave alone where nothing is stored.
class TStored : public TAllFieldKindsNode {
 public:
  TStored() {
    S = QStringLiteral("unchanged");
    D = -1;
    I = -1;
    C = TColor4b{9, 9, 9, 9};
    V = TVector3f{1, 2, 3};
    R = TRotationf{0, 0, 1, 0.5f};
  }
};

void SaveAll(const TVrane_Node &node) {
  for (int i = 0; i < node.FieldCount(); ++i) node.GetFieldAt(i)->SaveReg(kRoot, kKey, node.GetFieldName(i));
}
void LoadAll(TVrane_Node &node) {
  for (int i = 0; i < node.FieldCount(); ++i) node.GetFieldAt(i)->LoadReg(kRoot, kKey, node.GetFieldName(i));
}

TEST(RegistryForms, WrittenAndReadBack) {
  TScopedXdgHome home;
  auto source = TVrane_Node::New<TStored>();
  source->S = QStringLiteral("Caf\u00e9, \"quoted\"");
  source->B = true;
  source->D = 0.1 + 0.2;  // the exact double, not a decimal text
  source->I = -2147483647 - 1;
  source->C = TColor4b(1, 2, 254, 255);
  SaveAll(*source);

  EXPECT_EQ(TZelRegistry::ReadInteger(kRoot, kKey, QStringLiteral("B"), -5), 1);
  EXPECT_EQ(TZelRegistry::ReadBinary(kRoot, kKey, QStringLiteral("D")).size(), 8);
  EXPECT_EQ(TZelRegistry::ReadInteger(kRoot, kKey, QStringLiteral("C_B"), -5), 254);
  // Vectors and rotations have no stored form.
  EXPECT_FALSE(TZelRegistry::ValueExists(kRoot, kKey, QStringLiteral("V")));
  EXPECT_FALSE(TZelRegistry::ValueExists(kRoot, kKey, QStringLiteral("R")));

  auto target = TVrane_Node::New<TStored>();
  target->V = {7, 7, 7};
  LoadAll(*target);
  EXPECT_EQ(target->S, source->S);
  EXPECT_TRUE(target->B);
  EXPECT_EQ(target->D, 0.1 + 0.2);
  EXPECT_EQ(target->I, -2147483647 - 1);
  EXPECT_EQ(target->C, TColor4b(1, 2, 254, 255));
  EXPECT_EQ(target->V, (TVector3f{7, 7, 7}));
  EXPECT_EQ(target->Name(), QStringLiteral("TVrane_Node"));
}

TEST(RegistryForms, MissingValuesLeaveThePropertyAlone) {
  TScopedXdgHome home;
  // Only some values, one of them in a form that does not fit.
  TZelRegistry::WriteInteger(kRoot, kKey, QStringLiteral("B"), 7);  // any non-zero is true
  TZelRegistry::WriteInteger(kRoot, kKey, QStringLiteral("C_R"), 300);
  TZelRegistry::WriteInteger(kRoot, kKey, QStringLiteral("C_G"), 1);
  TZelRegistry::WriteInteger(kRoot, kKey, QStringLiteral("C_B"), 1);  // no C_A: colour left alone
  TZelRegistry::WriteBinary(kRoot, kKey, QStringLiteral("D"), QByteArray("\x01\x02\x03", 3));
  auto node = TVrane_Node::New<TStored>();
  LoadAll(*node);
  EXPECT_TRUE(node->B);
  EXPECT_EQ(node->C, TColor4b(9, 9, 9, 9));
  EXPECT_EQ(node->D, -1);
  EXPECT_EQ(node->I, -1);
  EXPECT_EQ(node->S, QStringLiteral("unchanged"));
  TZelRegistry::WriteInteger(kRoot, kKey, QStringLiteral("C_A"), -1);
  LoadAll(*node);
  EXPECT_EQ(node->C, TColor4b(44, 1, 1, 255));  // each kept to its low 8 bits
  // A key that does not exist is not made by reading.
  auto other = TVrane_Node::New<TStored>();
  other->GetField(QStringLiteral("S"))
      ->LoadReg(kRoot, QStringLiteral("Software\\ZEL\\Slidora\\None"), QStringLiteral("S"));
  EXPECT_FALSE(TZelRegistry::KeyExists(kRoot, QStringLiteral("Software\\ZEL\\Slidora\\None")));
  EXPECT_EQ(other->S, QStringLiteral("unchanged"));
}

}  // namespace
