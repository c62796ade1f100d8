/*
 * Checks net::XmlDocument and net::XmlNode: building a tree through node handles, writing it with
 * a single UTF-8 declaration, and parsing replies with LoadXML. Text is held as Windows-1252 bytes
 * inside the tree and converted to and from the document's declared encoding at the edges, with an
 * optional flag for characters that had no single-byte form. Parsing is strict: any input that is
 * not one well-formed document, including entity declarations and over-deep or oversized text,
 * leaves the document empty with a ParseError message. Later tests cover lookup by tag name,
 * formatted output, Save through the file layer, and refusal to change a null node.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "net/Limits.h"
#include "net/XmlDocument.h"
#include "os/FileFaults.h"
#include "rtl/Exception.h"
#include "support/ScratchDir.h"
#include "support/WriteFault.h"

namespace {

// Every non-empty serialisation begins with this declaration, and the expected strings below are
// built by prefixing it.
constexpr char kDecl[] = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Flattens a node list to name=text; pairs so one comparison checks both order and content, e.g.
// two x elements with texts 1 and 23 give x=1;x=23;.
std::string Names(const std::vector<net::XmlNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) out += n.NodeName() + "=" + n.Text() + ";";
  return out;
}

TEST(NetXmlDocument, BuildsTheTreeAndSerialisesItWithOneDeclarationAndNoWhitespace) {
  net::XmlDocument doc;
  net::XmlNode root = doc.AsNode().AppendElement("r");
  // Inserted after the root exists: it must still become the first node.
  net::XmlNode pi = doc.InsertProcessingInstruction("xml", R"(version="1.0" encoding="UTF-8")");
  // The attribute value holds a quote and an ampersand, and the next element's text holds <, & and
  // >, so the expected output checks that each is escaped to its entity.
  root.SetAttribute("name", "a\"b&c");
  root.AppendElement("t", "1 < 2 & 3 > 2");
  // An element with no children is written as a self-closing tag, as the expected output shows.
  root.AppendElement("empty");

  auto top = doc.AsNode().ChildNodes();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0], pi);
  EXPECT_EQ(pi.Type(), net::XmlNodeType::ProcessingInstruction);
  EXPECT_EQ(pi.NodeName(), "xml");
  // The root element, not the processing instruction placed before it, is the document element.
  EXPECT_EQ(doc.DocumentElement(), root);
  EXPECT_EQ(doc.Xml(),
            std::string(kDecl) +
                R"(<r name="a&quot;b&amp;c"><t>1 &lt; 2 &amp; 3 &gt; 2</t><empty/></r>)");

  // Without a declaration node the serialisation still has exactly one.
  net::XmlDocument bare;
  bare.AsNode().AppendElement("r");
  EXPECT_EQ(bare.Xml(), std::string(kDecl) + "<r/>");
  // The first test shows that inserting after the root is allowed, but this data holds ?> and
  // unquoted values, and the call throws EInvalidOperation.
  EXPECT_THROW(bare.InsertProcessingInstruction("xml", "version=1.0?>"), rtl::EInvalidOperation);
  // A document with no nodes serialises to an empty string, without even the declaration.
  EXPECT_EQ(net::XmlDocument().Xml(), "");
}

TEST(NetXmlDocument, TheDeclarationOfANewDocumentIsHeldOnceAsItsFirstNode) {
  net::XmlDocument doc;
  net::XmlNode pi = doc.InsertProcessingInstruction("xml", R"(version="1.0" encoding="UTF-8")");
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi.NodeName(), "xml");
  net::XmlNode root = doc.AsNode().AppendElement("valmora");
  auto top = doc.AsNode().ChildNodes();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0], pi);
  EXPECT_EQ(top[1], root);
  EXPECT_EQ(doc.Xml(), std::string(kDecl) + "<valmora/>");
  // A second xml declaration is refused, and the tree keeps its two nodes.
  EXPECT_THROW(doc.InsertProcessingInstruction("xml", R"(version="1.0")"), rtl::EInvalidOperation);
  EXPECT_EQ(doc.AsNode().ChildNodes().size(), 2u);

  net::XmlDocument other;
  // A processing instruction with another target is also placed as the first node.
  net::XmlNode note = other.InsertProcessingInstruction("note", "kept");
  ASSERT_TRUE(note);
  EXPECT_EQ(other.AsNode().ChildNodes().at(0), note);
}

TEST(NetXmlDocument, TextIsWindows1252InsideAndUtf8InTheDocument) {
  net::XmlDocument doc;
  // The tree takes Windows-1252 bytes; Xml turns each high byte into its UTF-8 sequence, so one
  // input byte becomes two or three output bytes.
  doc.AsNode().AppendElement("n", "Jos\xE9 \x80").SetAttribute("city", "K\xF6ln");
  std::string xml = doc.Xml();
  EXPECT_NE(xml.find("<n city=\"K\xC3\xB6ln\">Jos\xC3\xA9 \xE2\x82\xAC</n>"), std::string::npos);

  net::XmlDocument reply;
  // U+4E2D has no Windows-1252 form.
  ASSERT_TRUE(reply.LoadXML("<n a=\"\xC3\xA9\">\xC3\xBC \xE4\xB8\xAD</n>"));
  EXPECT_EQ(reply.DocumentElement().Text(), "\xFC ?");
  // The reader can tell a '?' that stands for a lost letter from one sent.
  bool lossy = false;
  EXPECT_EQ(reply.DocumentElement().Text(&lossy), "\xFC ?");
  EXPECT_TRUE(lossy);
  // lossy is still true from the previous call, so this also checks that Text clears the flag, not
  // only sets it.
  ASSERT_TRUE(reply.LoadXML("<n>\xC3\xBC ?</n>"));
  EXPECT_EQ(reply.DocumentElement().Text(&lossy), "\xFC ?");
  EXPECT_FALSE(lossy);
  ASSERT_TRUE(reply.LoadXML("<n a=\"\xC3\xA9\">\xC3\xBC \xE4\xB8\xAD</n>"));
  EXPECT_EQ(reply.DocumentElement().GetAttribute("a"), "\xE9");
  // The declaration names the encoding of a reply's bytes.
  ASSERT_TRUE(reply.LoadXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><n>\xE9</n>"));
  EXPECT_EQ(reply.DocumentElement().Text(), "\xE9");
  EXPECT_EQ(reply.Xml(), std::string(kDecl) + "<n>\xC3\xA9</n>");
  // 0x80 is the euro sign in windows-1252 and a control character in ISO-8859-1.
  ASSERT_TRUE(reply.LoadXML(
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><n a=\"\x80\">\xE9 \x80</n>"));
  EXPECT_EQ(reply.DocumentElement().Text(), "\xE9 \x80");
  EXPECT_EQ(reply.DocumentElement().GetAttribute("a"), "\x80");
  EXPECT_EQ(reply.Xml(), std::string(kDecl) + "<n a=\"\xE2\x82\xAC\">\xC3\xA9 \xE2\x82\xAC</n>");
}

TEST(NetXmlDocument, ElementsAreFoundByExactNameAtAnyDepthInDocumentOrder) {
  net::XmlDocument doc;
  ASSERT_TRUE(
      doc.LoadXML("<Envelope><Body><x>1</x><Fault><x>2<x>3</x></x></Fault></Body>"
                  "<X>no</X><x><![CDATA[4<]]> and 5</x></Envelope>"));
  // Matching is case-sensitive and ancestors come before descendants, so the outer x (text 23, its
  // own text followed by its nested child's) comes before the inner x; CDATA content is taken
  // literally and joined with the text after it.
  EXPECT_EQ(Names(doc.GetElementsByTagName("x")), "x=1;x=23;x=3;x=4< and 5;");
  EXPECT_EQ(Names(doc.GetElementsByTagName("X")), "X=no;");
  EXPECT_TRUE(doc.GetElementsByTagName("missing").empty());
  // From an element: its descendants only, not the element itself.
  net::XmlNode fault = doc.GetElementsByTagName("Fault").at(0);
  EXPECT_EQ(Names(fault.GetElementsByTagName("x")), "x=23;x=3;");
  // Text of an element joins the text of all its descendants in document order.
  EXPECT_EQ(fault.Text(), "23");

  // The second match holds a text node followed by a nested element, and both are listed as child
  // nodes.
  auto children = doc.GetElementsByTagName("x")[1].ChildNodes();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].Type(), net::XmlNodeType::Text);
  EXPECT_TRUE(children[1].IsElement());

  ASSERT_TRUE(doc.LoadXML(R"(<e Code="12" Type="Validation">bad</e>)"));
  net::XmlNode e = doc.DocumentElement();
  EXPECT_EQ(e.GetAttribute("Type"), "Validation");
  EXPECT_EQ(e.GetAttribute("Code"), "12");
  // Attribute names are matched case-sensitively; a missing attribute reads as an empty string.
  EXPECT_FALSE(e.HasAttribute("type"));
  EXPECT_EQ(e.GetAttribute("type"), "");
}

TEST(NetXmlDocument, WhatIsNotOneWellFormedDocumentLeavesTheDocumentEmpty) {
  std::string deep;
  // MaxDepth + 1 nested d elements: one level past the limit.
  for (int i = 0; i <= net::XmlDocument::MaxDepth; ++i) deep += "<d>";
  for (int i = 0; i <= net::XmlDocument::MaxDepth; ++i) deep += "</d>";
  const std::string cases[] = {
      "",
      "   ",
      "Internal Server Error",
      "<html><body><p>Bad gateway<br></p></body></html>",
      "<a><b></a>",
      "<a/><b/>",
      "text<a/>",
      "<a/>text",
      deep,
      // not well-formed inside the root
      "<a>fish & chips</a>",
      "<a>&nbsp;</a>",
      "<a b=\"&nbsp;\"/>",
      "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&nbsp;</a>",  // not even where a DTD might declare it
      "<a b=\"1\" b=\"2\"/>",
      "<a b=\"1<2\"/>",
      "<a>\x01</a>",
      "<a>&#1;</a>",
      "<a><!-- a -- b --></a>",
      "<a>]]></a>",
      // bytes the encoding does not allow
      "<a>\xC3\x28</a>",
      "<a>\xE9</a>",  // Latin-1 without a declaration saying so
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x81</a>",
      "<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?><a/>",
      // entities are never declared, so never expanded or fetched
      "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p \"x\">]><a/>",
      "<!DOCTYPE a [<!ENTITY a \"&b;&b;\"><!ENTITY b \"xxxxxxxxxxxxxxxx\">]><a>&a;</a>",
  };
  {
    // Said as it is, not as the parser's missing context.
    net::XmlDocument doc;
    EXPECT_FALSE(doc.LoadXML(""));
    EXPECT_EQ(doc.ParseError(), "The text is empty");
  }
  for (const auto& text : cases) {
    net::XmlDocument doc;
    // Loading a valid document first checks that a failed load discards the earlier tree rather
    // than keeping it.
    ASSERT_TRUE(doc.LoadXML("<previous/>"));
    EXPECT_FALSE(doc.LoadXML(text)) << text;
    EXPECT_FALSE(doc.ParseError().empty()) << text;
    EXPECT_FALSE(doc.DocumentElement()) << text;
    EXPECT_TRUE(doc.AsNode().ChildNodes().empty()) << text;
    EXPECT_EQ(doc.Xml(), "") << text;
  }

  // One level less is accepted; a byte-order mark and a comment are fine.
  net::XmlDocument doc;
  // Dropping the first 3 characters and the last 4 removes one <d> and one </d>, leaving exactly
  // MaxDepth levels.
  EXPECT_TRUE(doc.LoadXML(deep.substr(3, deep.size() - 7)));
  EXPECT_TRUE(doc.LoadXML("\xEF\xBB\xBF<!-- note --><a/>"));
}

TEST(NetXmlDocument, ADoctypeWithoutEntitiesAndCharacterReferencesAreRead) {
  net::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXML("<!DOCTYPE a><a b=\"&lt;&#65;\">&amp;&#65;&#x20AC;<?pi x?></a>"))
      << doc.ParseError();
  // Character references are decoded to Windows-1252 bytes, so the hex reference becomes the
  // single byte 0x80 while the entity reference stays a literal &.
  EXPECT_EQ(doc.DocumentElement().Text(), "&A\x80");
  EXPECT_EQ(doc.DocumentElement().GetAttribute("b"), "<A");
  EXPECT_EQ(doc.DocumentElement().ChildNodes().size(),
            1u);  // the processing instruction is not kept
}

TEST(NetXmlDocument, PrefixedNamesAndNamespaceDeclarationsStayAsWritten) {
  net::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXML(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" a=\"1\">\n"
      "  <soap:Body>\n    <faultstring xml:lang=\"en\">No</faultstring>\n  </soap:Body>\n"
      "</soap:Envelope>"))
      << doc.ParseError();
  // No namespace processing is done: names keep their prefixes and xmlns declarations are ordinary
  // attributes; the whitespace between elements does not appear in Xml.
  EXPECT_EQ(doc.DocumentElement().NodeName(), "soap:Envelope");
  EXPECT_EQ(doc.DocumentElement().GetAttribute("xmlns:soap"),
            "http://schemas.xmlsoap.org/soap/envelope/");
  EXPECT_EQ(doc.GetElementsByTagName("faultstring").at(0).GetAttribute("xml:lang"), "en");
  EXPECT_EQ(doc.Xml(),
            std::string(kDecl) +
                "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                "a=\"1\"><soap:Body><faultstring xml:lang=\"en\">No</faultstring>"
                "</soap:Body></soap:Envelope>");
}

TEST(NetXmlDocument, ATextLargerThanTheReplyBoundIsRefusedUnread) {
  // 3 + (MaxReplySize - 7) + 4 characters make exactly MaxReplySize, so the extra space below puts
  // the text one byte over the bound.
  std::string text = "<a>" + std::string(net::MaxReplySize - 7, 'x') + "</a>";
  net::XmlDocument doc;
  EXPECT_FALSE(doc.LoadXML(text + " "));
  EXPECT_NE(doc.ParseError().find("larger than"), std::string::npos) << doc.ParseError();
  EXPECT_FALSE(doc.DocumentElement());
}

TEST(NetXmlDocument, FormattedXmlPutsOneElementPerLineIndentedByLevel) {
  net::XmlDocument doc;
  doc.InsertProcessingInstruction("xml", R"(version="1.0" encoding="UTF-8")");
  net::XmlNode root = doc.AsNode().AppendElement("valmora");
  root.AppendElement("header").AppendElement("login", "me");
  root.AppendElement("action").SetAttribute("name", "x");
  // Each level indents by two spaces, a newline follows the declaration and every element, and an
  // empty element is written with a space before />.
  EXPECT_EQ(doc.FormattedXml(), std::string(kDecl) +
                                    "\n<valmora>\n"
                                    "  <header>\n"
                                    "    <login>me</login>\n"
                                    "  </header>\n"
                                    "  <action name=\"x\" />\n"
                                    "</valmora>\n");
}

TEST(NetXmlDocument, SaveWritesTheSerialisationAndReportsAFileThatCannotBeWritten) {
  testsupport::ScratchDir dir;
  std::string path = dir / "copy.xml";
  {
    // The older file is longer than the new copy, so the exact comparison below also shows that
    // Save leaves none of its trailing bytes.
    std::ofstream old(path);
    old << "an older and much longer copy of another exchange";
  }
  net::XmlDocument doc;
  doc.AsNode().AppendElement("r", "\xE9");
  doc.Save(path);
  std::stringstream saved;
  // Read back in binary mode, the file must equal Xml byte for byte, UTF-8 included.
  saved << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(saved.str(), doc.Xml());

  try {
    // A folder that does not exist makes Save throw EOSError with a non-zero code and a message
    // naming the path.
    doc.Save(dir / "missing/copy.xml");
    ADD_FAILURE() << "no error";
  } catch (const rtl::EOSError& e) {
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_NE(e.Message().find("missing/copy.xml"), std::string::npos);
  }

  {
    // The copy is written through the file layer, whose failures it reports.
    testsupport::ArmedWriteFault fault(1, os::faults::WriteFault::FailOnce);
    try {
      doc.Save(path);
      ADD_FAILURE() << "no error";
    } catch (const rtl::EOSError& e) {
      EXPECT_EQ(e.ErrorCode, EIO);
    }
  }
}

TEST(NetXmlDocument, ChangingTheNullNodeIsRefused) {
  net::XmlNode null;
  // Reads on a null node give empty results, while every change throws EInvalidOperation.
  EXPECT_EQ(null.Text(), "");
  EXPECT_EQ(null.GetAttribute("a"), "");
  EXPECT_TRUE(null.GetElementsByTagName("a").empty());
  EXPECT_THROW(null.AppendElement("a"), rtl::EInvalidOperation);
  EXPECT_THROW(null.SetText("a"), rtl::EInvalidOperation);
  EXPECT_THROW(null.SetAttribute("a", "b"), rtl::EInvalidOperation);
}

}  // namespace
