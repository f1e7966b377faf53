// The XML wrapper on real files: finding the root in any case, child lists
// with their text nodes, attribute reading, and files that are not XML.
#include "xml/kel_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_env.h"

using platform::Utf8ToWide;
using platform::WString;

namespace {

class KelXml : public ::testing::Test {
 protected:
  // Writes `content` to a file and loads it into doc_.
  bool Load(const std::string& content) {
    qs::test::WriteFileBytes(dir_.path() / "doc.xml", content);
    return doc_.LoadFromFile(Utf8ToWide(dir_.File("doc.xml")));
  }
  CKelXMLNode Root(const char16_t* name = u"QSWebServerList") {
    CKelXMLNode node;
    EXPECT_TRUE(doc_.FindChildNode(name, &node));
    return node;
  }

  qs::test::TempDir dir_;
  CKelXMLDocument doc_;
};

std::vector<WString> Names(const std::vector<CKelXMLNode>& nodes) {
  std::vector<WString> names;
  for (const CKelXMLNode& n : nodes) names.push_back(n.GetName());
  return names;
}

}  // namespace

TEST_F(KelXml, FindsTheRootInAnyCaseAfterDeclarationAndComments) {
  for (const char* root : {"QSWebServerList", "qswebserverlist", "QSWEBSERVERLIST"}) {
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- list -->\n<?app x?>\n<") + root +
                      "/>\n<!-- after -->";
    ASSERT_TRUE(Load(xml)) << root;
    CKelXMLNode node = Root();
    EXPECT_EQ(node.GetName(), Utf8ToWide(root));
  }
  CKelXMLNode node;
  EXPECT_FALSE(doc_.FindChildNode(u"QSWebServer", &node));
  EXPECT_TRUE(node.IsNull());
  // Other top-level nodes carry their DOM names.
  EXPECT_TRUE(doc_.FindChildNode(u"#comment", &node));
  EXPECT_TRUE(doc_.FindChildNode(u"app", &node));
}

TEST_F(KelXml, ChildNodesKeepTextAndCommentsInOrder) {
  ASSERT_TRUE(Load("<QSWebServerList>\n  <QSWebServer a=\"1\"><inner/>text</QSWebServer>\n  <!-- c -->\n"
                   "  <Other/><![CDATA[x]]><p:Prefixed xmlns:p=\"urn:x\"/>\n</QSWebServerList>"));
  std::vector<CKelXMLNode> children;
  ASSERT_TRUE(Root().GetChildNodes(&children));
  EXPECT_EQ(Names(children), (std::vector<WString>{u"#text", u"QSWebServer", u"#text", u"#comment", u"#text", u"Other",
                                                   u"#cdata-section", u"p:Prefixed", u"#text"}));
  // Appends to what the list already holds.
  ASSERT_TRUE(children[1].GetChildNodes(&children));
  ASSERT_EQ(children.size(), 11u);
  EXPECT_EQ(children[9].GetName(), u"inner");
  EXPECT_EQ(children[10].GetName(), u"#text");
}

TEST_F(KelXml, ReadsAttributesAsTextAndNumbers) {
  ASSERT_TRUE(Load("<QSWebServerList><S Host=\"h.example\" Empty=\"\" P1=\"81\" P2=\"81abc\" P3=\"abc\" "
                   "P4=\"  -42\" P5=\"99999999999\" Ent=\"a&amp;b&#x4E2D;\" Uni=\"\xC3\xBC\"/></QSWebServerList>"));
  std::vector<CKelXMLNode> children;
  ASSERT_TRUE(Root().GetChildNodes(&children));
  ASSERT_EQ(children.size(), 1u);
  const CKelXMLNode& s = children[0];

  WString text = u"untouched";
  EXPECT_TRUE(s.GetAttributeText(u"Host", &text));
  EXPECT_EQ(text, u"h.example");
  EXPECT_TRUE(s.GetAttributeText(u"Empty", &text));
  EXPECT_EQ(text, u"");
  text = u"untouched";
  EXPECT_FALSE(s.GetAttributeText(u"Missing", &text));
  EXPECT_FALSE(s.GetAttributeText(u"host", &text));  // attribute names keep their case
  EXPECT_EQ(text, u"untouched");
  EXPECT_EQ(s.GetAttributeText(u"Missing"), u"");
  EXPECT_EQ(s.GetAttributeText(u"Ent"), u"a&b\u4e2d");
  EXPECT_EQ(s.GetAttributeText(u"Uni"), u"\u00fc");

  struct Case {
    const char16_t* name;
    bool ok;
    int32_t value;
  } cases[] = {
      {u"P1", true, 81},  {u"P2", true, 81},          {u"P3", true, 0},  {u"P4", true, -42},
      {u"P5", true, INT32_MAX}, {u"Empty", true, 0}, {u"Missing", false, 7},
  };
  for (const Case& c : cases) {
    int32_t value = 7;
    EXPECT_EQ(s.GetAttributeInt(c.name, &value), c.ok) << platform::WideToUtf8(c.name);
    EXPECT_EQ(value, c.value) << platform::WideToUtf8(c.name);
  }
}

TEST_F(KelXml, NodesOutliveTheirDocument) {
  std::vector<CKelXMLNode> children;
  {
    CKelXMLDocument doc;
    qs::test::WriteFileBytes(dir_.path() / "own.xml", "<R><A x=\"1\"/><B/></R>");
    ASSERT_TRUE(doc.LoadFromFile(Utf8ToWide(dir_.File("own.xml"))));
    CKelXMLNode root;
    ASSERT_TRUE(doc.FindChildNode(u"r", &root));
    ASSERT_TRUE(root.GetChildNodes(&children));
    // Loading another file into the same document leaves earlier nodes valid.
    qs::test::WriteFileBytes(dir_.path() / "other.xml", "<Other/>");
    ASSERT_TRUE(doc.LoadFromFile(Utf8ToWide(dir_.File("other.xml"))));
  }
  ASSERT_EQ(children.size(), 2u);
  CKelXMLNode copy = children[0];
  children.clear();
  EXPECT_EQ(copy.GetName(), u"A");
  EXPECT_EQ(copy.GetAttributeText(u"x"), u"1");
}

TEST_F(KelXml, NullNodesFailEverything) {
  CKelXMLNode node;
  std::vector<CKelXMLNode> list;
  WString text = u"kept";
  int32_t value = 5;
  EXPECT_EQ(node.GetName(), u"");
  EXPECT_FALSE(node.GetAttributeText(u"a", &text));
  EXPECT_FALSE(node.GetAttributeInt(u"a", &value));
  EXPECT_FALSE(node.GetChildNodes(&list));
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(value, 5);
  // Text nodes have no attributes.
  ASSERT_TRUE(Load("<QSWebServerList> </QSWebServerList>"));
  ASSERT_TRUE(Root().GetChildNodes(&list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].GetAttributeText(u"a", &text));
}

TEST_F(KelXml, RefusesWhatIsNotWellFormedXml) {
  const std::string cases[] = {
      "",
      "not xml at all",
      "<QSWebServerList><QSWebServer></QSWebServerList>",
      "<QSWebServerList a=\"1\" a=\"2\"/>",
      "<QSWebServerList/><Second/>",
      "<QSWebServerList>&undefined;</QSWebServerList>",
      std::string("<QSWebServerList>\0</QSWebServerList>", 36),
      "<QSWebServerList Host=\"\xff\xfe\"/>",  // not UTF-8
      "<QSWebServerList",
  };
  for (const std::string& xml : cases) {
    EXPECT_FALSE(Load(xml)) << xml;
    CKelXMLNode node;
    EXPECT_FALSE(doc_.FindChildNode(u"QSWebServerList", &node)) << xml;
  }
}

TEST_F(KelXml, MissingFileKeepsTheLoadedDocument) {
  ASSERT_TRUE(Load("<QSWebServerList/>"));
  EXPECT_FALSE(doc_.LoadFromFile(Utf8ToWide(dir_.File("missing.xml"))));
  EXPECT_FALSE(doc_.LoadFromFile(u""));
  Root();
  // A folder exists but is no XML file.
  EXPECT_FALSE(doc_.LoadFromFile(Utf8ToWide(dir_.path().string())));
}

TEST_F(KelXml, NeverReachesOutsideTheFile) {
  // An external entity and an external DTD are neither loaded nor expanded,
  // and a nest of entities does not blow up.
  qs::test::WriteFileBytes(dir_.path() / "secret.txt", "SECRET");
  // The doctype carries another name than the root: a doctype is a top-level
  // node named after it and would be found first.
  const std::string ext = "<!DOCTYPE Servers [<!ENTITY e SYSTEM \"file://" + dir_.File("secret.txt") +
                          "\">]>\n<QSWebServerList><S Host=\"x\">&e;</S></QSWebServerList>";
  ASSERT_TRUE(Load(ext));
  std::vector<CKelXMLNode> children, inner;
  ASSERT_TRUE(Root().GetChildNodes(&children));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].GetName(), u"S");
  EXPECT_EQ(children[0].GetAttributeText(u"Host"), u"x");
  ASSERT_TRUE(children[0].GetChildNodes(&inner));
  // At most the unexpanded reference is left; no text came from the file.
  EXPECT_LE(inner.size(), 1u);
  for (const CKelXMLNode& n : inner) EXPECT_EQ(n.GetName(), u"e");

  std::string laughs = "<!DOCTYPE QSWebServerList [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 12; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
      std::string r;
      for (int k = 0; k < 10; ++k) r += "&l" + std::to_string(i - 1) + ";";
      return r;
    }() + "\">";
  laughs += "]><QSWebServerList><S Host=\"&l11;\"/></QSWebServerList>";
  EXPECT_FALSE(Load(laughs));
}

TEST_F(KelXml, NamespacedAttributesGoByTheirWrittenName) {
  ASSERT_TRUE(Load("<QSWebServerList xmlns:q=\"urn:q\"><S q:Host=\"ns\" Host=\"plain\"/></QSWebServerList>"));
  std::vector<CKelXMLNode> children;
  ASSERT_TRUE(Root().GetChildNodes(&children));
  EXPECT_EQ(children[0].GetAttributeText(u"q:Host"), u"ns");
  EXPECT_EQ(children[0].GetAttributeText(u"Host"), u"plain");
  WString v;
  EXPECT_FALSE(children[0].GetAttributeText(u"q", &v));
  EXPECT_FALSE(children[0].GetAttributeText(u"qHost", &v));
}
