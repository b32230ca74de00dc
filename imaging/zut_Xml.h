#pragma once
// A small document object model over the expat parser: nodes, node lists, attributes, element
// text and searches in document order. Nodes, lists and strings are made and freed by these
// functions only; failures set XmlLastError (never cleared here) and give a null or 0 result.
//
// Deeply nested documents are handled without recursion: freeing, searching and the ancestor
// check walk the tree through its parent and sibling links.

#include <cstdint>
#include <memory>

#include "media/Memory.h"

enum : int16_t {
  kXmlElementNode = 1,
  kXmlAttributeNode = 2,
  kXmlTextNode = 3,
  kXmlCDataNode = 4,
  kXmlEntityReferenceNode = 5,
  kXmlEntityNode = 6,
  kXmlProcessingInstructionNode = 7,
  kXmlCommentNode = 8,
  kXmlDocumentNode = 9,
  kXmlDocumentFragmentNode = 11,
  kXmlNotationNode = 12,
};

enum : int16_t {
  kXmlHierarchyError = 3,
  kXmlWrongDocumentError = 4,
  kXmlNoMemoryError = 11,
  kXmlMissingArgumentError = 12,
  kXmlTreeError = 13,
  kXmlParseError = 14,
  kXmlDepthError = 15,         // elements nested deeper than the caller allows
  kXmlDocumentTypeError = 16,  // a document type declaration the caller refuses
};

extern int16_t XmlLastError;

struct XmlNodeList;

struct XmlNode {
  char* name = nullptr;   // owned, except the constant names of documents, texts and comments
  char* value = nullptr;  // owned
  int16_t type = 0;
  XmlNode* parent = nullptr;
  XmlNodeList* children = nullptr;  // owned; types 1, 2, 5, 6, 9 and 11
  XmlNode* firstChild = nullptr;
  XmlNode* lastChild = nullptr;
  XmlNode* previousSibling = nullptr;
  XmlNode* nextSibling = nullptr;
  XmlNodeList* attributes = nullptr;  // owned, elements only; the list owns its attribute nodes
  XmlNode* ownerDocument = nullptr;
  int32_t textLength = 0;              // texts and comments: bytes of the text
  XmlNode* documentElement = nullptr;  // documents: the element directly under them
};

struct XmlNodeListEntry {
  XmlNodeListEntry* previous = nullptr;
  XmlNodeListEntry* next = nullptr;
  XmlNode* node = nullptr;  // not owned
};

struct XmlNodeList {
  int32_t count = 0;
  XmlNodeListEntry* first = nullptr;
  XmlNodeListEntry* last = nullptr;
  // The entry XmlNodeListItem reached last: a walk through the list by index steps from it
  // instead of from the head each time.
  XmlNodeListEntry* cursor = nullptr;
  int32_t cursorIndex = 0;
};

XmlNode* XmlNewDocument();
XmlNode* XmlCreateNode(XmlNode* ownerDocument, int16_t type);
XmlNode* XmlCreateElement(XmlNode* document, const char* tagName);
XmlNode* XmlCreateTextNode(XmlNode* document, const char* text);
XmlNode* XmlCreateComment(XmlNode* document, const char* text);
XmlNode* XmlCreateProcessingInstruction(XmlNode* document, const char* target, const char* data);
XmlNode* XmlCreateAttribute(XmlNode* document, const char* name);

XmlNode* XmlAppendChild(XmlNode* parent, XmlNode* child);
XmlNode* XmlRemoveChild(XmlNode* child, XmlNode* parent);
// Frees the node, its subtree, its attributes and their strings; it is not unlinked first.
void XmlFreeNode(XmlNode* ownerDocument, XmlNode* node);

// A new copy of the value (an empty string when there is no such attribute); free it with
// XmlFreeString.
char* XmlGetAttribute(XmlNode* element, const char* name);
void XmlSetAttribute(XmlNode* element, const char* name, const char* value);
void XmlFreeString(char* text);

void XmlCollectElementsByName(XmlNodeList* list, XmlNode* node, const char* name);
XmlNodeList* XmlGetElementsByName(XmlNode* node, const char* name);
XmlNodeList* XmlDocumentGetElementsByName(XmlNode* document, const char* name);
XmlNodeList* XmlGetChildNodes(XmlNode* node);
// The first element of the name in the node's subtree, in document order (the node itself
// included).
XmlNode* XmlFindElement(XmlNode* node, const char* name);
XmlNode* XmlFindElementInDocument(XmlNode* document, const char* name);

XmlNodeList* XmlNewNodeList();
// Frees the entries and the list, not the nodes.
void XmlFreeNodeList(XmlNodeList* list);
// The node at the index (from 0); null outside the list. Stepping through the list by index
// costs one step per call.
XmlNode* XmlNodeListItem(XmlNodeList* list, int32_t index);
int32_t XmlNodeListLength(XmlNodeList* list);
XmlNodeListEntry* XmlNodeListAppend(XmlNodeList* list, XmlNode* node);
// The entry that held the node, unlinked; the caller frees it with XmlFreeNodeListEntry.
XmlNodeListEntry* XmlNodeListRemove(XmlNodeList* list, XmlNode* node);
void XmlFreeNodeListEntry(XmlNodeListEntry* entry);

// Owners: a whole document with every node in it, and a node list (not its nodes).
struct XmlDocumentDisposer {
  void operator()(XmlNode* document) const { XmlFreeNode(document, document); }
};
using XmlDocumentOwner = std::unique_ptr<XmlNode, XmlDocumentDisposer>;
struct XmlNodeListDisposer {
  void operator()(XmlNodeList* list) const { XmlFreeNodeList(list); }
};
using XmlNodeListOwner = std::unique_ptr<XmlNodeList, XmlNodeListDisposer>;
XmlNode* XmlNodeListFindByName(XmlNodeList* list, const char* name);
XmlNode* XmlNodeListReplaceOrAppend(XmlNodeList* list, XmlNode* node);

// The texts of the node's leading text children, joined, in a new handle (empty for none).
[[nodiscard]] media::OSErr XmlGetTextAsHandle(XmlNode* node, media::Handle* text);

// Non-zero when expat accepted the whole text; the tree is appended under the document. Accept
// the tree only when the result is non-zero and XmlLastError is still 0.
int XmlParseString(const char* text, XmlNode* document);

// What a parse of text from outside may hold. A document type declaration (the only place
// entities can be declared) stops the parse with kXmlDocumentTypeError, an element nested
// deeper than maxDepth (0: no limit) with kXmlDepthError.
struct XmlParseLimits {
  int32_t maxDepth = 0;
  bool refuseDocumentType = false;
};
int XmlParseStringLimited(const char* text, XmlNode* document, const XmlParseLimits& limits);
