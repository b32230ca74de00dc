/*
 * Checks an XML tree, its parser and its node lists. Parsing fills a document made beforehand,
 * returns nonzero on success and leaves the reason for a failure in the global XmlLastError, which
 * the tests set to zero before provoking an error. Nodes are created for a document and then
 * attached; one that is detached or was never attached is freed by the test itself. Lists refer to
 * nodes without owning them, so lists and nodes are freed separately. Very deep, very wide and
 * finely split inputs check that size alone breaks nothing.
 */
#include "imaging/zut_Xml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A document is itself a node, so it is passed both as the owner and as the node to free.
struct DocumentDeleter {
  void operator()(XmlNode* d) const { XmlFreeNode(d, d); }
};
using Document = std::unique_ptr<XmlNode, DocumentDeleter>;
struct ListDeleter {
  void operator()(XmlNodeList* l) const { XmlFreeNodeList(l); }
};
using List = std::unique_ptr<XmlNodeList, ListDeleter>;

class Xml : public testing::Test {
 protected:
  // The error code is global, so it is cleared to keep one test's failure out of the next.
  void SetUp() override { XmlLastError = 0; }
  // Parses into a new document; the result and the error code after it.
  Document Parse(const std::string& text, int* ok) {
    Document doc(XmlNewDocument());
    *ok = XmlParseString(text.c_str(), doc.get());
    return doc;
  }
};

// The text comes back in a handle that the caller must dispose of. Its length is the handle's
// size, so the string is built from that range and not from a terminator.
std::string Text(XmlNode* node) {
  media::Handle h = nullptr;
  EXPECT_EQ(XmlGetTextAsHandle(node, &h), media::noErr);
  std::string s(*h, *h + media::GetHandleSize(h));
  media::DisposeHandle(h);
  return s;
}

// Copies the value and releases it with XmlFreeString. A null result becomes "<null>", which keeps
// it apart from the empty string that a missing attribute gives.
std::string Attribute(XmlNode* element, const char* name) {
  char* v = XmlGetAttribute(element, name);
  std::string s = v ? v : "<null>";
  XmlFreeString(v);
  return s;
}

TEST_F(Xml, ParsesElementsAttributesTextCommentsAndInstructions) {
  int ok = 0;
  Document doc = Parse(
      "<?xml version=\"1.0\"?><layout version=\"2\"><?tool run?>"
      "<item name=\"a\" size=\"10\">Patient &amp; study</item><!-- note -->"
      "<item name=\"b\"><!--first-->late</item></layout>",
      &ok);
  ASSERT_NE(ok, 0);
  ASSERT_EQ(XmlLastError, 0);
  XmlNode* root = doc->documentElement;
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "layout");
  EXPECT_EQ(root->parent, doc.get());
  EXPECT_EQ(Attribute(root, "version"), "2");
  EXPECT_EQ(Attribute(root, "missing"), "");
  List items(XmlDocumentGetElementsByName(doc.get(), "item"));
  ASSERT_EQ(XmlNodeListLength(items.get()), 2);
  XmlNode* first = XmlNodeListItem(items.get(), 0);
  EXPECT_EQ(Attribute(first, "name"), "a");
  EXPECT_EQ(Attribute(first, "size"), "10");
  // The parser hands the text over in pieces around the entity: they come back joined.
  EXPECT_EQ(Text(first), "Patient & study");
  // Text after a leading comment is not the element's text.
  EXPECT_EQ(Text(XmlNodeListItem(items.get(), 1)), "");
  EXPECT_EQ(XmlNodeListItem(items.get(), 2), nullptr);
  // The instruction inside the root element is its first child. The name is the instruction's
  // target and the value is the rest.
  XmlNode* pi = root->firstChild;
  ASSERT_EQ(pi->type, kXmlProcessingInstructionNode);
  EXPECT_STREQ(pi->name, "tool");
  EXPECT_STREQ(pi->value, "run");
  XmlNode* comment = first->nextSibling;
  ASSERT_EQ(comment->type, kXmlCommentNode);
  EXPECT_STREQ(comment->value, " note ");
  // The spaces on both sides of the word are part of the comment, hence 6.
  EXPECT_EQ(comment->textLength, 6);
}

// Document order means that a node comes before its descendants and they come before its next
// sibling. The second b, nested inside the first, is therefore found ahead of the third, which is
// a sibling of the first.
TEST_F(Xml, SearchesFollowDocumentOrder) {
  int ok = 0;
  Document doc = Parse("<a><b id=\"1\"><c><b id=\"2\"/></c></b><b id=\"3\">x</b></a>", &ok);
  ASSERT_NE(ok, 0);
  List bs(XmlGetElementsByName(doc->documentElement, "b"));
  ASSERT_EQ(XmlNodeListLength(bs.get()), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Attribute(XmlNodeListItem(bs.get(), i), "id"), std::to_string(i + 1));
  XmlNode* a = doc->documentElement;
  EXPECT_EQ(XmlFindElement(a, "a"), a);  // the start node itself
  EXPECT_EQ(Attribute(XmlFindElementInDocument(doc.get(), "b"), "id"), "1");
  // Text nodes answer to the name "#text", so the same search finds them.
  XmlNode* text = XmlFindElement(a, "#text");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->value, "x");
  EXPECT_EQ(XmlFindElement(a, "nothing"), nullptr);
  // Only direct children are listed: two, although the search above found three elements named b.
  List children(XmlGetChildNodes(a));
  EXPECT_EQ(XmlNodeListLength(children.get()), 2);
  EXPECT_EQ(XmlNodeListFindByName(children.get(), "b"), a->firstChild);
}

TEST_F(Xml, MalformedTextIsAParseError) {
  const char* bad[] = {
      "<a/><b/>",                    // two root elements
      "",                            // nothing at all
      "<a><b></a></b>",              // crossed
      "<a attr=\"1\" attr=\"2\"/>",  // repeated attribute
      "<a>&undefined;</a>",
      "<a>\xff</a>",
      "<a",
  };
  for (const char* text : bad) {
    // Cleared for each text, since the code left by the one before would otherwise satisfy the
    // check. For the same reason ok starts at 1: the parser has to set it to 0.
    XmlLastError = 0;
    int ok = 1;
    Document doc = Parse(text, &ok);
    EXPECT_EQ(ok, 0) << text;
    EXPECT_EQ(XmlLastError, kXmlParseError) << text;
  }
  XmlLastError = 0;
  // A missing argument has its own code, distinct from that of malformed text.
  EXPECT_EQ(XmlParseString(nullptr, nullptr), 0);
  EXPECT_EQ(XmlLastError, kXmlMissingArgumentError);
}

TEST_F(Xml, EntityExpansionBombsAreRefused) {
  // Each entity refers ten times to the one before: 10^10 letters if expanded.
  std::string bomb = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  // prev stays one letter behind e: b is defined as ten references to a, c as ten to b, and so on
  // up to k, the one the root element uses.
  char prev = 'a';
  for (char e = 'b'; e <= 'k'; ++e, ++prev) {
    bomb += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) bomb += std::string("&") + prev + ";";
    bomb += "\">";
  }
  bomb += "]><r>&k;</r>";
  int ok = 1;
  Document doc = Parse(bomb, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(XmlLastError, kXmlParseError);
}

// With 200000 levels, one call per level could exhaust the stack. Freeing is exercised too, when
// the document goes out of scope at the end of the test.
TEST_F(Xml, DeepNestingParsesSearchesAndFreesWithoutRecursion) {
  std::string text;
  constexpr int kDepth = 200000;
  // Each level adds 7 characters: 3 for the opening tag and 4 for the closing one.
  text.reserve(kDepth * 7);
  for (int i = 0; i < kDepth; ++i) text += "<d>";
  text += "<leaf/>";
  for (int i = 0; i < kDepth; ++i) text += "</d>";
  int ok = 0;
  Document doc = Parse(text, &ok);
  ASSERT_NE(ok, 0);
  EXPECT_NE(XmlFindElementInDocument(doc.get(), "leaf"), nullptr);
}

// The count shows that no attribute was lost, and the lookup of n49999 that the last one can still
// be reached by name.
TEST_F(Xml, AnElementWithManyAttributesKeepsThemAll) {
  std::string text = "<a";
  constexpr int kCount = 50000;
  for (int i = 0; i < kCount; ++i)
    text += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  text += "/>";
  int ok = 0;
  Document doc = Parse(text, &ok);
  ASSERT_NE(ok, 0);
  EXPECT_EQ(XmlNodeListLength(doc->documentElement->attributes), kCount);
  EXPECT_EQ(Attribute(doc->documentElement, "n49999"), "49999");
}

TEST_F(Xml, TreeEditsKeepLinksAndRefuseBadPlacements) {
  Document doc(XmlNewDocument());
  XmlNode* root = XmlCreateElement(doc.get(), "root");
  ASSERT_EQ(XmlAppendChild(doc.get(), root), root);
  EXPECT_EQ(doc->documentElement, root);
  XmlNode* second = XmlCreateElement(doc.get(), "second");
  // A document takes only one root element. The refused node stays unattached and is used again
  // further down.
  EXPECT_EQ(XmlAppendChild(doc.get(), second), nullptr);
  EXPECT_EQ(XmlLastError, kXmlHierarchyError);
  XmlLastError = 0;
  XmlNode* a = XmlCreateElement(doc.get(), "a");
  XmlNode* b = XmlCreateTextNode(doc.get(), "b");
  ASSERT_EQ(XmlAppendChild(root, a), a);
  ASSERT_EQ(XmlAppendChild(root, b), b);
  EXPECT_EQ(XmlAppendChild(b, second), nullptr);  // texts have no children
  EXPECT_EQ(XmlLastError, kXmlHierarchyError);
  // The element a is already a child of root, so putting root under it would close the tree into a
  // loop.
  EXPECT_EQ(XmlAppendChild(a, root), nullptr);  // an ancestor
  // Appending again moves a child to the end.
  ASSERT_EQ(XmlAppendChild(root, a), a);
  EXPECT_EQ(root->firstChild, b);
  EXPECT_EQ(root->lastChild, a);
  EXPECT_EQ(a->previousSibling, b);
  EXPECT_EQ(b->nextSibling, a);
  // The count is still 2: the move took the node out of its old place instead of listing it twice.
  EXPECT_EQ(XmlNodeListLength(root->children), 2);
  // A node of another parent is not taken from it silently.
  XmlNode* c = XmlCreateElement(doc.get(), "c");
  ASSERT_EQ(XmlAppendChild(a, c), c);
  XmlLastError = 0;
  EXPECT_EQ(XmlAppendChild(root, c), nullptr);
  EXPECT_EQ(XmlLastError, kXmlHierarchyError);
  Document other(XmlNewDocument());
  XmlNode* foreign = XmlCreateElement(other.get(), "f");
  EXPECT_EQ(XmlAppendChild(root, foreign), nullptr);
  EXPECT_EQ(XmlLastError, kXmlWrongDocumentError);
  // The refused node still belongs to the other document, so it is freed through that one.
  XmlFreeNode(other.get(), foreign);
  // The child is the first argument and the parent the second. The removed node is returned and
  // the document's root is cleared; removing it again gives null, as it no longer has that parent.
  ASSERT_EQ(XmlRemoveChild(root, doc.get()), root);
  EXPECT_EQ(doc->documentElement, nullptr);
  EXPECT_EQ(XmlRemoveChild(root, doc.get()), nullptr);
  // With the old root gone, the element refused earlier is now accepted.
  ASSERT_EQ(XmlAppendChild(doc.get(), second), second);
  XmlFreeNode(doc.get(), root);

  XmlSetAttribute(second, "k", "1");
  XmlSetAttribute(second, "k", "2");
  EXPECT_EQ(Attribute(second, "k"), "2");
  // Setting an attribute again replaces its value and adds no second entry.
  EXPECT_EQ(XmlNodeListLength(second->attributes), 1);

  XmlNode* fragment = XmlCreateNode(doc.get(), kXmlDocumentFragmentNode);
  ASSERT_EQ(XmlAppendChild(fragment, XmlCreateTextNode(doc.get(), "x")), fragment->firstChild);
  ASSERT_EQ(XmlAppendChild(fragment, XmlCreateTextNode(doc.get(), "y")), fragment->lastChild);
  // Appending a fragment moves its children into the target and leaves the fragment empty, so it
  // is still the test's to free. The two texts then read as one, "xy".
  ASSERT_NE(XmlAppendChild(second, fragment), nullptr);
  EXPECT_EQ(fragment->firstChild, nullptr);
  EXPECT_EQ(Text(second), "xy");
  XmlFreeNode(doc.get(), fragment);
}

TEST_F(Xml, NodeListsAppendRemoveAndReplace) {
  Document doc(XmlNewDocument());
  XmlNode* a = XmlCreateElement(doc.get(), "a");
  XmlNode* b = XmlCreateElement(doc.get(), "b");
  List list(XmlNewNodeList());
  // The return value is the node that was replaced: null the first time, when a is simply added,
  // and a itself the second time. That is why the list holds 2 nodes, not 3, once b is appended.
  EXPECT_EQ(XmlNodeListReplaceOrAppend(list.get(), a), nullptr);
  EXPECT_EQ(XmlNodeListReplaceOrAppend(list.get(), a), a);
  ASSERT_NE(XmlNodeListAppend(list.get(), b), nullptr);
  EXPECT_EQ(XmlNodeListLength(list.get()), 2);
  // Removal hands back the list's entry, which the caller frees. The node it referred to lives on
  // and is freed separately.
  XmlNodeListEntry* e = XmlNodeListRemove(list.get(), a);
  ASSERT_NE(e, nullptr);
  XmlFreeNodeListEntry(e);
  EXPECT_EQ(XmlNodeListItem(list.get(), 0), b);
  EXPECT_EQ(XmlNodeListLength(nullptr), 0);
  EXPECT_EQ(XmlNodeListAppend(nullptr, a), nullptr);
  EXPECT_EQ(XmlLastError, kXmlMissingArgumentError);
  // The list still refers to b when b is freed, which works because freeing a list does not touch
  // its nodes.
  XmlFreeNode(doc.get(), a);
  XmlFreeNode(doc.get(), b);
}

// Items asked for in any order, with entries removed and added between the asks, are the
// nodes at those places.
TEST_F(Xml, NodeListItemsAreFoundInAnyOrderAcrossEdits) {
  Document doc(XmlNewDocument());
  std::vector<XmlNode*> nodes;
  List list(XmlNewNodeList());
  for (int i = 0; i < 50; ++i) {
    nodes.push_back(XmlCreateElement(doc.get(), ("n" + std::to_string(i)).c_str()));
    ASSERT_NE(XmlNodeListAppend(list.get(), nodes.back()), nullptr);
  }
  // A plain vector goes through the same edits as the list and serves as the reference for each
  // place.
  std::vector<XmlNode*> expected = nodes;
  auto check = [&](std::initializer_list<int> indices) {
    for (int i : indices) {
      SCOPED_TRACE(i);
      EXPECT_EQ(XmlNodeListItem(list.get(), i),
                i >= 0 && i < static_cast<int>(expected.size()) ? expected[i] : nullptr);
    }
  };
  // The asks step forwards and backwards, jump, and end one past the last place and at -1, where
  // null is expected.
  check({0, 1, 2, 40, 39, 10, 49, 48, 25, 26, 24, 0, 50, -1});
  // A removal before the place last reached moves the later places up.
  XmlFreeNodeListEntry(XmlNodeListRemove(list.get(), nodes[5]));
  expected.erase(expected.begin() + 5);
  // With n5 gone, place 5 holds n6 and place 48 holds n49, while place 49 is now past the end.
  check({24, 25, 4, 5, 48, 49});
  // This takes out the last entry, the one at place 48 that was just asked for, so that place must
  // now give null.
  XmlFreeNodeListEntry(XmlNodeListRemove(list.get(), nodes[49]));
  expected.pop_back();
  check({47, 48, 0});
  // The node removed first returns at the end, at place 48, so a place that was just empty is
  // filled again.
  ASSERT_NE(XmlNodeListAppend(list.get(), nodes[5]), nullptr);
  expected.push_back(nodes[5]);
  check({48, 47, 3, 30});
  // Freed from the original vector, which names each node once, including n49, which is no longer
  // in the list.
  for (XmlNode* n : nodes) XmlFreeNode(doc.get(), n);
}

// A text split by the parser into many pieces (each entity reference is a piece) reads whole.
TEST_F(Xml, TextOfManyPiecesReadsWhole) {
  std::string body;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    body += "a&amp;";
    expected += "a&";
  }
  int ok = 0;
  Document doc = Parse("<t>" + body + "</t>", &ok);
  ASSERT_NE(ok, 0);
  XmlNode* t = XmlFindElementInDocument(doc.get(), "t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Text(t), expected);
}

// Text from outside may be held to a depth and refused a document type (and with it every
// entity); without limits both parse as before.
TEST_F(Xml, LimitsRefuseDepthAndDocumentTypes) {
  // The d element is at depth 4, one beyond the limit of 3. The other text is only one level deep,
  // so its document type alone can be the cause of its refusal.
  const std::string deep = "<a><b><c><d/></c></b></a>";
  const std::string typed = "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>";
  XmlParseLimits limits;
  limits.maxDepth = 3;
  limits.refuseDocumentType = true;
  const struct {
    const std::string* text;
    int16_t error;
  } cases[] = {{&deep, kXmlDepthError}, {&typed, kXmlDocumentTypeError}};
  for (const auto& c : cases) {
    Document limited(XmlNewDocument());
    XmlLastError = 0;
    EXPECT_EQ(XmlParseStringLimited(c.text->c_str(), limited.get(), limits), 0);
    EXPECT_EQ(XmlLastError, c.error);
    // A fresh document is used, because the refused parse may have left part of a tree in the
    // first.
    Document unlimited(XmlNewDocument());
    XmlLastError = 0;
    EXPECT_NE(XmlParseString(c.text->c_str(), unlimited.get()), 0);
    EXPECT_EQ(XmlLastError, 0);
  }
  // The limit is inclusive: depth 4 fits a maximum of 4. Document types are still refused, which
  // does not matter to a text without one.
  limits.maxDepth = 4;
  Document fits(XmlNewDocument());
  XmlLastError = 0;
  EXPECT_NE(XmlParseStringLimited(deep.c_str(), fits.get(), limits), 0);
  EXPECT_EQ(XmlLastError, 0);
}

}  // namespace
