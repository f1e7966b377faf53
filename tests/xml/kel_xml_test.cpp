// The XML wrapper on real files: finding the root in any case, child lists
// with their text nodes, attribute reading, files that are not XML, and
// documents refused for what their DTD declares.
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
  // Only the root element is found: not comments, nor processing
  // instructions by their target.
  for (const char16_t* other : {u"#comment", u"app", u"xml"}) {
    EXPECT_FALSE(doc_.FindChildNode(other, &node)) << platform::WideToUtf8(other);
    EXPECT_TRUE(node.IsNull());
  }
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

// Entity declarations of every kind, and anything else an internal subset
// can declare, make the document unreadable; so does a reference to an
// entity that is not one of the five predefined ones.
TEST_F(KelXml, RefusesDtdDeclarationsAndEntityReferences) {
  qs::test::WriteFileBytes(dir_.path() / "secret.txt", "SECRET");
  qs::test::WriteFileBytes(dir_.path() / "ext.dtd", "<!ENTITY e \"from the DTD\">");
  const std::string secret = "file://" + dir_.File("secret.txt");
  const std::string body = "<QSWebServerList><S Host=\"x\"/></QSWebServerList>";
  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"an unused internal entity", "<!DOCTYPE QSWebServerList [<!ENTITY e \"v\">]>" + body},
      {"an internal entity in an attribute",
       "<!DOCTYPE QSWebServerList [<!ENTITY e \"v\">]><QSWebServerList><S Host=\"&e;\"/></QSWebServerList>"},
      {"an external entity",
       "<!DOCTYPE Servers [<!ENTITY e SYSTEM \"" + secret + "\">]><QSWebServerList><S>&e;</S></QSWebServerList>"},
      {"a parameter entity", "<!DOCTYPE QSWebServerList [<!ENTITY % p \"\">]>" + body},
      {"an unparsed entity",
       "<!DOCTYPE QSWebServerList [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]>" + body},
      {"an element declaration", "<!DOCTYPE QSWebServerList [<!ELEMENT QSWebServerList ANY>]>" + body},
      {"an attribute default", "<!DOCTYPE QSWebServerList [<!ATTLIST S Host CDATA \"default\">]>" + body},
      {"an enumerated attribute", "<!DOCTYPE QSWebServerList [<!ATTLIST S Kind (a|b) #IMPLIED>]>" + body},
      {"a notation", "<!DOCTYPE QSWebServerList [<!NOTATION n SYSTEM \"n\">]>" + body},
      // An external DTD is never read, so nothing declares what it names.
      {"an entity of an external DTD in an attribute",
       "<!DOCTYPE QSWebServerList SYSTEM \"" + dir_.File("ext.dtd") +
           "\"><QSWebServerList><S Host=\"a&e;b\"/></QSWebServerList>"},
      {"an entity of an external DTD in text",
       "<!DOCTYPE QSWebServerList SYSTEM \"" + dir_.File("ext.dtd") + "\"><QSWebServerList>&e;</QSWebServerList>"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Load(c.xml)) << c.what;
    CKelXMLNode node;
    EXPECT_FALSE(doc_.FindChildNode(u"QSWebServerList", &node)) << c.what;
  }
  // The same parser reads a plain document afterwards.
  ASSERT_TRUE(Load(body));
  EXPECT_EQ(Root().GetName(), u"QSWebServerList");
}

// A few kilobytes that would expand to hundreds of megabytes at every read
// of the attributes (each reference to a 20 KB entity, thousands of times)
// are refused at load, before any expansion.
TEST_F(KelXml, RefusesTheQuadraticEntityPattern) {
  std::string xml = "<!DOCTYPE QSWebServerList [<!ENTITY big \"" + std::string(20000, 'x') +
                    "\">]>\n<QSWebServerList>\n";
  for (int i = 0; i < 20; ++i) {
    xml += "<QSWebServer Host=\"";
    for (int k = 0; k < 250; ++k) xml += "&big;";
    xml += "\"/>\n";
  }
  xml += "</QSWebServerList>";
  ASSERT_LT(xml.size(), 64u * 1024);  // 100 MB once expanded
  EXPECT_FALSE(Load(xml));

  // The nested form is refused too.
  std::string laughs = "<!DOCTYPE QSWebServerList [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><QSWebServerList><S Host=\"&l11;\"/></QSWebServerList>";
  EXPECT_FALSE(Load(laughs));
}

// What a published list may carry before its root: a declaration, comments,
// a processing instruction, and a doctype that declares nothing (none, an
// empty or comment-only internal subset, an external DTD that is not read).
// The doctype carries the root's name, yet the root element is what is found.
TEST_F(KelXml, DoctypesThatDeclareNothingAreRead) {
  qs::test::WriteFileBytes(dir_.path() / "list.dtd", "<!ENTITY amp2 \"&#38;\">");
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- published -->\n";
  const std::string body =
      "<QSWebServerList>\n  <QSWebServer Host=\"a&amp;b&#x4E2D;\"/>\n</QSWebServerList>\n<!-- end -->";
  const std::string doctypes[] = {
      "",
      "<!DOCTYPE QSWebServerList>",
      "<!DOCTYPE qswebserverlist []>",
      "<!DOCTYPE QSWebServerList [ <!-- nothing declared --> <?pi here?> ]>",
      "<!DOCTYPE QSWebServerList SYSTEM \"" + dir_.File("list.dtd") + "\">",
      "<!DOCTYPE QSWebServerList PUBLIC \"-//Example//DTD List//EN\" \"http://127.0.0.1:1/list.dtd\">",
  };
  for (const std::string& doctype : doctypes) {
    ASSERT_TRUE(Load(prolog + doctype + "\n" + body)) << doctype;
    CKelXMLNode root = Root();
    EXPECT_EQ(root.GetName(), u"QSWebServerList") << doctype;
    std::vector<CKelXMLNode> children;
    ASSERT_TRUE(root.GetChildNodes(&children)) << doctype;
    ASSERT_EQ(Names(children), (std::vector<WString>{u"#text", u"QSWebServer", u"#text"})) << doctype;
    EXPECT_EQ(children[1].GetAttributeText(u"Host"), u"a&b\u4e2d") << doctype;
  }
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
