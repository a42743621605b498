// The node base: creation, fields and their registration rule, the kind
// registry's lookup order and cloning through a kind record.

#include "SimpleXml.h"
#include "U_Vrane_Node.h"
#include "U_Vrane_NodeInfos.h"

#include <gtest/gtest.h>

namespace {

// GenXML needs a parent element, so a throwaway holder serves as one. Only the returned element is
// written, which keeps h out of the text.
QString XmlOf(const TVrane_Node &node) {
  TXmlNode holder(TXmlNode::EKind::Element, QStringLiteral("h"));
  QString text;
  node.GenXML(&holder)->Write(text);
  return text;
}

TEST(Node, PlainNodeHasOnlyItsName) {
  auto node = TVrane_Node::New<TVrane_Node>();
  EXPECT_EQ(node->FieldCount(), 1);
  EXPECT_EQ(node->GetFieldName(0), QStringLiteral("Name"));
  EXPECT_EQ(node->Name(), QStringLiteral("TVrane_Node"));
  EXPECT_TRUE(node->DisplayName().isEmpty());
  ASSERT_NE(node->NodeInfo(), nullptr);
  EXPECT_EQ(node->NodeInfo()->objectName, QStringLiteral("Node"));
  // The record points back at the very node that owns it, not at a copy.
  EXPECT_EQ(node->NodeInfo()->instance, node.get());
  EXPECT_EQ(XmlOf(*node), QStringLiteral("<TVrane_Node><Name Value=\"TVrane_Node\"/></TVrane_Node>"));
}

// A kind whose creation step must see its own overrides.
class TProbe : public TVrane_Node {
 public:
  static QString ClassName() { return QStringLiteral("TProbe"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Probe"); }
  // Starts from the base record and changes only the label and the entry. Entry must already be
  // set when this runs, which is why it is a constructor argument.
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override {
    auto info = TVrane_Node::CreateNodeInfo();
    info->objectName = QStringLiteral("Probe label");
    info->entry = Entry;
    return info;
  }
  // Entry goes through New instead of being assigned afterwards, because the new node's record is
  // filled from it during creation.
  std::unique_ptr<TVrane_Node> Clone() const override {
    auto n = New<TProbe>(Entry);
    n->Assign(*this);
    n->Flag = Flag;
    return n;
  }
  explicit TProbe(QString entry = {}) : Entry(std::move(entry)) {}
  QString Entry;
  bool Flag = false;

 protected:
  void CreateFields() override {
    // The base registers Name first, so Name stays field 0 and Flag becomes field 1, the order the
    // creation test expects.
    TVrane_Node::CreateFields();
    // The accessors capture this, so they serve one object only. A clone gets its own pair because
    // New runs CreateFields for it too.
    RegisterFieldb(
        "Flag", [this](const bool &v) { Flag = v; }, [this] { return Flag; });
  }
};

TEST(Node, CreationRunsTheKindsOverrides) {
  // A virtual call made inside the base constructor would not reach TProbe's overrides. The name,
  // label and second field expected below appear only if the creation steps run on the finished
  // object.
  auto probe = TVrane_Node::New<TProbe>();
  EXPECT_EQ(probe->Name(), QStringLiteral("Probe"));
  EXPECT_EQ(probe->NodeInfo()->objectName, QStringLiteral("Probe label"));
  ASSERT_EQ(probe->FieldCount(), 2);
  EXPECT_EQ(probe->GetFieldName(0), QStringLiteral("Name"));
  EXPECT_EQ(probe->GetFieldName(1), QStringLiteral("Flag"));
}

TEST(Node, RegisteringANameAgain) {
  auto node = TVrane_Node::New<TVrane_Node>();
  QString other = QStringLiteral("elsewhere");
  // Same kind: the first entry takes the new accessors.
  node->RegisterFields(
      "Name", [&](const QString &v) { other = v; }, [&] { return other; });
  EXPECT_EQ(node->FieldCount(), 1);
  TXmlNode el(TXmlNode::EKind::Element, QStringLiteral("Name"));
  el.SetAttribute(QStringLiteral("Value"), QStringLiteral("new"));
  // The value lands in other and the node's own name stays as it was, which shows that the first
  // setter was replaced and not called as well.
  node->GetField(QStringLiteral("Name"))->Assign(el);
  EXPECT_EQ(other, QStringLiteral("new"));
  EXPECT_EQ(node->Name(), QStringLiteral("TVrane_Node"));
  // Another kind: nothing changes.
  bool flag = false;
  node->RegisterFieldb(
      "Name", [&](const bool &v) { flag = v; }, [&] { return flag; });
  EXPECT_EQ(node->FieldCount(), 1);
  // The entry is still the string field, so a refused registration leaves the type alone as well
  // as the count.
  EXPECT_NE(dynamic_cast<TFields *>(node->GetField(QStringLiteral("Name"))), nullptr);
  EXPECT_EQ(node->GetField(QStringLiteral("Missing")), nullptr);
  // An index past the last field gives an empty string, just as an unknown name gives a null
  // pointer above.
  EXPECT_EQ(node->GetFieldName(5), QString());
}

TEST(Node, FieldWithoutAccessors) {
  auto node = TVrane_Node::New<TVrane_Node>();
  // A field without accessors still counts as a field: it is written as an element, but without a
  // Value attribute.
  node->RegisterFieldi("Silent", nullptr, nullptr);
  EXPECT_EQ(XmlOf(*node),
            QStringLiteral("<TVrane_Node><Name Value=\"TVrane_Node\"/><Silent/></TVrane_Node>"));
  TXmlNode el(TXmlNode::EKind::Element, QStringLiteral("Silent"));
  EXPECT_NO_THROW(node->GetField(QStringLiteral("Silent"))->Assign(el));  // no setter: nothing is read
}

TEST(NodeInfos, ClassNameBeforeNodeType) {
  TVrane_NodeInfos registry;
  // A node type equal to another kind's class name: the class name wins,
  // whatever the order of registration.
  class TShadow : public TVrane_Node {
   public:
    QString GetClassName() const override { return QStringLiteral("TShadow"); }
    QString GetNodeType() const override { return QStringLiteral("TProbe"); }
  };
  registry.Add(TVrane_Node::New<TShadow>());
  // Found by node type while it is the only one; a kind registered later
  // whose class name it is takes over (what was found is not kept past it).
  ASSERT_NE(registry.Find(QStringLiteral("TProbe")), nullptr);
  // This lookup before the next Add matters: it gives the registry a result for TProbe that must
  // not outlive the new registration.
  EXPECT_EQ(registry.Find(QStringLiteral("TProbe"))->instance->GetClassName(), QStringLiteral("TShadow"));
  registry.Add(TVrane_Node::New<TProbe>(QStringLiteral("extras")));
  // A null node is ignored: the lookups below still work and Entries shows no third item.
  registry.Add(nullptr);
  ASSERT_NE(registry.Find(QStringLiteral("TProbe")), nullptr);
  EXPECT_EQ(registry.Find(QStringLiteral("TProbe"))->instance->GetClassName(), QStringLiteral("TProbe"));
  // No kind has Probe as its class name, so this one is found by node type.
  EXPECT_EQ(registry.Find(QStringLiteral("Probe"))->instance->GetClassName(), QStringLiteral("TProbe"));
  EXPECT_EQ(registry.Find(QStringLiteral("TShadow"))->instance->GetClassName(), QStringLiteral("TShadow"));
  EXPECT_EQ(registry.Find(QStringLiteral("probe")), nullptr);  // exact case
  EXPECT_EQ(registry.Find(QString()), nullptr);
  // TShadow never sets an entry, so it contributes the empty string.
  EXPECT_EQ(registry.Entries(), (QStringList{QString(), QStringLiteral("extras")}));
  registry.Clear();
  EXPECT_EQ(registry.Find(QStringLiteral("TProbe")), nullptr);
}

TEST(NodeInfos, CloneCarriesTheRecord) {
  auto proto = TVrane_Node::New<TProbe>(QStringLiteral("cat"));
  proto->Flag = true;
  proto->SetName(QStringLiteral("prototype"));
  // Changed after creation, so it differs from the label CreateNodeInfo sets. Finding it on the
  // copy shows that the record's current values were carried over, not just made afresh.
  proto->NodeInfo()->objectName = QStringLiteral("renamed label");
  auto copy = proto->NodeInfo()->Clone();
  ASSERT_NE(copy, nullptr);
  // The clone comes back as a base pointer; the cast proves that TProbe's own Clone made it. The
  // raw pointer is owned by copy.
  auto *probe = dynamic_cast<TProbe *>(copy.get());
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(probe->Flag);
  EXPECT_EQ(probe->Name(), QStringLiteral("prototype"));
  EXPECT_EQ(probe->NodeInfo()->objectName, QStringLiteral("renamed label"));
  EXPECT_EQ(probe->NodeInfo()->entry, QStringLiteral("cat"));
  // Instance is the one member that must not be carried over: if it still pointed at proto,
  // cloning from the copy's record would duplicate the wrong node.
  EXPECT_EQ(probe->NodeInfo()->instance, probe);
  // A record without an instance has nothing to clone from and returns null.
  TVrane_NodeInfo orphan;
  EXPECT_EQ(orphan.Clone(), nullptr);
}

}  // namespace
