/*
 * Builds a tree of nodes from XML text and lets callers edit, search and free it. During a parse
 * expat calls the handlers here, which keep a stack of open elements: a start tag appends an
 * element to the top one and pushes it, an end tag pops it, and texts, comments and processing
 * instructions are appended to the top. A child is recorded twice, in its parent's children list
 * and in the sibling links, and XmlAppendChild and XmlRemoveChild keep the two in step. Failures
 * are reported through the one shared XmlLastError, so a caller sets it to 0 before work it wants
 * to check.
 */
#include "imaging/zut_Xml.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using namespace media;

// Holds the latest failure's code. A later success does not reset it, so a non-zero value may come
// from an earlier call.
int16_t XmlLastError = 0;

namespace {

char kDocumentName[] = "#document";
char kTextName[] = "#text";
char kCommentName[] = "#comment";

// Compares addresses, not letters: these arrays are not heap blocks and must not be deleted, while
// a copied name that happens to read "#text" must be.
bool IsConstantName(const char* name) {
  return name == kDocumentName || name == kTextName || name == kCommentName;
}

// A copy of the text (an empty string for none); null when memory runs out.
char* CopyString(const char* text, size_t length) {
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}
char* CopyString(const char* text) {
  return CopyString(text ? text : "", text ? std::strlen(text) : 0);
}

bool NameIs(const XmlNode* node, const char* name) {
  return node->name && name && std::strcmp(node->name, name) == 0;
}

// XmlCreateNode gives only these types a children list; XmlAppendChild refuses a parent without
// one.
bool HasChildList(int16_t type) {
  return type == kXmlDocumentNode || type == kXmlElementNode || type == kXmlAttributeNode ||
         type == kXmlEntityReferenceNode || type == kXmlEntityNode ||
         type == kXmlDocumentFragmentNode;
}

void FreeListEntries(XmlNodeList* list) {
  if (!list) return;
  for (XmlNodeListEntry* e = list->first; e;) {
    XmlNodeListEntry* next = e->next;
    delete e;
    e = next;
  }
  delete list;
}

// Frees one node's own blocks; its children and attributes must be gone already.
void FreeOne(XmlNode* node) {
  if (!IsConstantName(node->name)) delete[] node->name;
  delete[] node->value;
  FreeListEntries(node->children);
  FreeListEntries(node->attributes);
  delete node;
}

// The next node in document order within the subtree of `root`.
XmlNode* NextInOrder(XmlNode* node, XmlNode* root) {
  if (node->firstChild) return node->firstChild;
  while (node != root) {
    if (node->nextSibling) return node->nextSibling;
    node = node->parent;
  }
  return nullptr;
}

// The stack starts with the document and its last entry is the node that receives new children. It
// owns no nodes: they belong to the tree.
struct ParseState {
  std::vector<XmlNode*> stack;
  XML_Parser parser = nullptr;
  XmlParseLimits limits;
  int16_t limitError = 0;  // the limit that stopped the parse
};

void Fail(ParseState* state, int16_t error) {
  XmlLastError = error;
  // A tree that lost a node would pair later end tags with the wrong elements: stop here.
  XML_StopParser(state->parser, XML_FALSE);
}

XmlNode* Current(ParseState* state) { return state->stack.empty() ? nullptr : state->stack.back(); }

void XMLCALL StartElement(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ParseState*>(user);
  XmlNode* current = Current(state);
  if (!current) return Fail(state, kXmlTreeError);
  // The stack holds the document under the elements.
  if (state->limits.maxDepth > 0 &&
      state->stack.size() > static_cast<size_t>(state->limits.maxDepth)) {
    // With maxDepth 2, a third nested element finds the document and two elements on the stack, 3
    // > 2, and is refused; the second found 2 and passed.
    state->limitError = kXmlDepthError;
    return Fail(state, kXmlDepthError);
  }
  const int16_t before = XmlLastError;
  // Cleared so that a code read below comes from this element and not from an older failure. The
  // older code is put back at the end, so the caller still sees it.
  XmlLastError = 0;
  XmlNode* element = XmlCreateElement(current->ownerDocument, name);
  if (!element) return Fail(state, XmlLastError ? XmlLastError : int16_t{kXmlNoMemoryError});
  // The parser has refused repeated names already: each attribute is appended without the
  // search XmlSetAttribute makes, which would make an element of many attributes quadratic.
  for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
    XmlNode* attribute = XmlCreateAttribute(element->ownerDocument, attributes[i]);
    char* value = attribute ? CopyString(attributes[i + 1]) : nullptr;
    if (value) {
      delete[] attribute->value;
      attribute->value = value;
    }
    // The attribute is not in the element's list yet, so freeing the element would miss it. It may
    // be null, which XmlFreeNode ignores.
    if (!value || !XmlNodeListAppend(element->attributes, attribute)) {
      XmlFreeNode(nullptr, attribute);
      XmlFreeNode(nullptr, element);
      return Fail(state, kXmlNoMemoryError);
    }
  }
  if (!XmlAppendChild(current, element)) {
    XmlFreeNode(nullptr, element);
    return Fail(state, XmlLastError ? XmlLastError : int16_t{kXmlHierarchyError});
  }
  try {
    // The element is already part of the tree, so a failed push must not free it; it goes with the
    // document.
    state->stack.push_back(element);
  } catch (const std::bad_alloc&) {
    return Fail(state, kXmlTreeError);
  }
  if (before) XmlLastError = before;
}

void XMLCALL EndElement(void* user, const XML_Char*) {
  auto* state = static_cast<ParseState*>(user);
  // The tag name is not needed, as expat itself rejects an end tag that does not match.
  if (!state->stack.empty()) state->stack.pop_back();
}

// Takes over the node: it ends up in the tree or is freed here, so the handlers need no cleanup.
void AppendMade(ParseState* state, XmlNode* node) {
  XmlNode* current = Current(state);
  if (!node) return Fail(state, XmlLastError ? XmlLastError : int16_t{kXmlNoMemoryError});
  if (!current) {
    XmlFreeNode(nullptr, node);
    return Fail(state, kXmlTreeError);
  }
  if (!XmlAppendChild(current, node)) {
    XmlFreeNode(nullptr, node);
    return Fail(state, XmlLastError ? XmlLastError : int16_t{kXmlHierarchyError});
  }
}

void XMLCALL CharacterData(void* user, const XML_Char* text, int length) {
  auto* state = static_cast<ParseState*>(user);
  if (!text || length <= 0) return Fail(state, kXmlMissingArgumentError);
  // Expat's text has a length but no terminating zero, while XmlCreateTextNode measures its
  // argument with strlen and makes its own copy. This copy is therefore temporary.
  char* copy = CopyString(text, static_cast<size_t>(length));
  if (!copy) return Fail(state, kXmlNoMemoryError);
  XmlNode* current = Current(state);
  XmlNode* node = current ? XmlCreateTextNode(current->ownerDocument, copy) : nullptr;
  delete[] copy;
  AppendMade(state, node);
}

void XMLCALL Comment(void* user, const XML_Char* text) {
  auto* state = static_cast<ParseState*>(user);
  XmlNode* current = Current(state);
  AppendMade(state, current ? XmlCreateComment(current->ownerDocument, text) : nullptr);
}

void XMLCALL ProcessingInstruction(void* user, const XML_Char* target, const XML_Char* data) {
  auto* state = static_cast<ParseState*>(user);
  XmlNode* current = Current(state);
  AppendMade(state, current ? XmlCreateProcessingInstruction(current->ownerDocument, target, data)
                            : nullptr);
}

}  // namespace

XmlNode* XmlNewDocument() { return XmlCreateNode(nullptr, kXmlDocumentNode); }

// A document is its own ownerDocument, which lets handlers use current->ownerDocument at any
// level. The new node is not linked anywhere: the caller appends or frees it.
XmlNode* XmlCreateNode(XmlNode* ownerDocument, int16_t type) {
  if (!ownerDocument && type != kXmlDocumentNode) {
    XmlLastError = kXmlMissingArgumentError;
    return nullptr;
  }
  auto* node = new (std::nothrow) XmlNode;
  if (!node) {
    XmlLastError = kXmlNoMemoryError;
    return nullptr;
  }
  node->type = type;
  node->ownerDocument = type == kXmlDocumentNode ? node : ownerDocument;
  if (type == kXmlDocumentNode) node->name = kDocumentName;
  if (HasChildList(type)) {
    node->children = new (std::nothrow) XmlNodeList;
    if (!node->children) {
      delete node;
      XmlLastError = kXmlNoMemoryError;
      return nullptr;
    }
  }
  return node;
}

XmlNode* XmlCreateElement(XmlNode* document, const char* tagName) {
  XmlNode* node = XmlCreateNode(document, kXmlElementNode);
  if (!node) return nullptr;
  node->name = CopyString(tagName);
  node->attributes = new (std::nothrow) XmlNodeList;
  if (!node->name || !node->attributes) {
    // FreeOne copes with a half-built node, since blocks that were not made are null.
    FreeOne(node);
    XmlLastError = kXmlNoMemoryError;
    return nullptr;
  }
  return node;
}

namespace {
// The name is stored without a copy, so it must be one of the constant arrays; FreeOne would
// delete any other.
XmlNode* CreateTextLike(XmlNode* document, int16_t type, char* name, const char* text) {
  XmlNode* node = XmlCreateNode(document, type);
  if (!node) return nullptr;
  node->name = name;
  node->value = CopyString(text);
  if (!node->value) {
    FreeOne(node);
    XmlLastError = kXmlNoMemoryError;
    return nullptr;
  }
  const size_t length = std::strlen(node->value);
  node->textLength = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  return node;
}
}  // namespace

XmlNode* XmlCreateTextNode(XmlNode* document, const char* text) {
  return CreateTextLike(document, kXmlTextNode, kTextName, text);
}

XmlNode* XmlCreateComment(XmlNode* document, const char* text) {
  return CreateTextLike(document, kXmlCommentNode, kCommentName, text);
}

XmlNode* XmlCreateProcessingInstruction(XmlNode* document, const char* target, const char* data) {
  XmlNode* node = XmlCreateNode(document, kXmlProcessingInstructionNode);
  if (!node) return nullptr;
  node->name = CopyString(target);
  node->value = CopyString(data);
  if (!node->name || !node->value) {
    FreeOne(node);
    XmlLastError = kXmlNoMemoryError;
    return nullptr;
  }
  return node;
}

XmlNode* XmlCreateAttribute(XmlNode* document, const char* name) {
  XmlNode* node = XmlCreateNode(document, kXmlAttributeNode);
  if (!node) return nullptr;
  node->name = CopyString(name);
  node->value = CopyString("");
  if (!node->name || !node->value) {
    FreeOne(node);
    XmlLastError = kXmlNoMemoryError;
    return nullptr;
  }
  return node;
}

// On success the parent owns the child; on failure a child that is not a fragment stays with the
// caller. A child already under this parent moves to the end: appending a to a, b, c gives b, c,
// a. A fragment hands over its children and stays with the caller, empty.
XmlNode* XmlAppendChild(XmlNode* parent, XmlNode* child) {
  if (!parent || !child) {
    XmlLastError = kXmlMissingArgumentError;
    return nullptr;
  }
  if (parent->ownerDocument != child->ownerDocument) {
    XmlLastError = kXmlWrongDocumentError;
    return nullptr;
  }
  switch (parent->type) {
    case kXmlTextNode:
    case kXmlCDataNode:
    case kXmlProcessingInstructionNode:
    case kXmlCommentNode:
    case kXmlNotationNode:
      XmlLastError = kXmlHierarchyError;
      return nullptr;
    default:
      break;
  }
  if (!parent->children) {
    XmlLastError = kXmlHierarchyError;
    return nullptr;
  }
  // Only the parent itself or a node with children can be among its ancestors.
  for (XmlNode* a = parent; a; a = child->firstChild ? a->parent : nullptr) {
    // Reaching the child here means it would become its own ancestor. A child without children is
    // compared with the parent alone, so appending freshly parsed nodes costs the same at every
    // depth.
    if (a == child) {
      XmlLastError = kXmlHierarchyError;
      return nullptr;
    }
  }
  // A document takes one element directly under it; appending that same element again is allowed.
  if (parent->type == kXmlDocumentNode && child->type == kXmlElementNode &&
      parent->documentElement && parent->documentElement != child) {
    XmlLastError = kXmlHierarchyError;
    return nullptr;
  }
  if (child->type == kXmlDocumentFragmentNode) {
    while (XmlNode* c = child->firstChild) {
      (void)XmlRemoveChild(c, child);  // a child always leaves its parent
      if (!XmlAppendChild(parent, c)) {
        // This node has left the fragment and has no parent, so nothing else would free it. Nodes
        // moved before it stay in the parent.
        XmlFreeNode(nullptr, c);
        return nullptr;
      }
    }
    return child;
  }
  // A child always leaves its parent.
  if (child->parent == parent) (void)XmlRemoveChild(child, parent);
  if (child->parent) {
    // Appending does not take a node away from another parent.
    XmlLastError = kXmlHierarchyError;
    return nullptr;
  }
  // Done before the links are set, because it needs memory and can fail.
  if (!XmlNodeListAppend(parent->children, child)) return nullptr;
  child->previousSibling = parent->lastChild;
  child->nextSibling = nullptr;
  child->parent = parent;
  if (parent->lastChild) parent->lastChild->nextSibling = child;
  if (!parent->firstChild) parent->firstChild = child;
  parent->lastChild = child;
  if (parent->type == kXmlDocumentNode && child->type == kXmlElementNode)
    parent->documentElement = child;
  return child;
}

XmlNode* XmlRemoveChild(XmlNode* child, XmlNode* parent) {
  if (!child || !parent) {
    XmlLastError = kXmlMissingArgumentError;
    return nullptr;
  }
  if (child->ownerDocument != parent->ownerDocument) {
    XmlLastError = kXmlWrongDocumentError;
    return nullptr;
  }
  // A node that is not a child of this parent gives null without setting XmlLastError.
  if (!parent->children || child->parent != parent) return nullptr;
  XmlNodeListEntry* entry = XmlNodeListRemove(parent->children, child);
  if (!entry) return nullptr;
  // Only the list entry is freed; the child itself, with its subtree, passes to the caller.
  delete entry;
  if (child->previousSibling) child->previousSibling->nextSibling = child->nextSibling;
  if (child->nextSibling) child->nextSibling->previousSibling = child->previousSibling;
  if (parent->firstChild == child) parent->firstChild = child->nextSibling;
  if (parent->lastChild == child) parent->lastChild = child->previousSibling;
  child->previousSibling = nullptr;
  child->nextSibling = nullptr;
  child->parent = nullptr;
  if (parent->type == kXmlDocumentNode && parent->documentElement == child)
    parent->documentElement = nullptr;
  return child;
}

void XmlFreeNode(XmlNode*, XmlNode* node) {
  if (!node) return;
  // Post-order without recursion: descend to a leaf, free it, climb to its parent.
  XmlNode* current = node;
  while (current) {
    if (current->firstChild) {
      current = current->firstChild;
      continue;
    }
    if (current->attributes) {
      for (XmlNodeListEntry* e = current->attributes->first; e; e = e->next)
        XmlFreeNode(nullptr, e->node);  // attributes have no children: no deep recursion
    }
    // The starting node ends the climb, so its own parent is not touched.
    XmlNode* up = current == node ? nullptr : current->parent;
    if (up) {
      // Dropping the freed child makes its next sibling the first child, so the loop goes there
      // next. For a holding b and c, it frees b, then c, then a. The children list still points to
      // freed nodes, but FreeOne deletes its entries without looking at them.
      up->firstChild = current->nextSibling;
      if (up->firstChild) up->firstChild->previousSibling = nullptr;
    }
    FreeOne(current);
    current = up;
  }
}

char* XmlGetAttribute(XmlNode* element, const char* name) {
  // Null here means bad arguments or a node without attributes. A missing attribute and an empty
  // one both give an empty string.
  if (!element || !name || !element->attributes) return nullptr;
  XmlNode* attribute = XmlNodeListFindByName(element->attributes, name);
  char* copy = CopyString(attribute ? attribute->value : "");
  if (!copy) XmlLastError = kXmlNoMemoryError;
  return copy;
}

void XmlSetAttribute(XmlNode* element, const char* name, const char* value) {
  if (!element || !name || !value || !element->attributes) return;
  XmlNode* attribute = XmlNodeListFindByName(element->attributes, name);
  if (!attribute) {
    attribute = XmlCreateAttribute(element->ownerDocument, name);
    if (!attribute) return;
    if (!XmlNodeListAppend(element->attributes, attribute)) {
      XmlFreeNode(nullptr, attribute);
      return;
    }
  }
  // Copied before the old value is deleted, so value may point into that old value.
  char* copy = CopyString(value);
  if (!copy) {
    XmlLastError = kXmlNoMemoryError;
    // Without a copy the attribute is removed altogether, even one that existed before this call.
    XmlFreeNodeListEntry(XmlNodeListRemove(element->attributes, attribute));
    XmlFreeNode(nullptr, attribute);
    return;
  }
  delete[] attribute->value;
  attribute->value = copy;
}

void XmlFreeString(char* text) { delete[] text; }

// Matches are added to what the list already holds. Only names are compared, not types: "#text"
// finds text nodes, and a processing instruction is found by its target. When memory runs out the
// list stays partial and XmlLastError is set.
void XmlCollectElementsByName(XmlNodeList* list, XmlNode* node, const char* name) {
  if (!list || !node || !name) return;
  for (XmlNode* n = node; n; n = NextInOrder(n, node)) {
    if (NameIs(n, name) && !XmlNodeListAppend(list, n)) return;
  }
}

XmlNodeList* XmlGetElementsByName(XmlNode* node, const char* name) {
  XmlNodeList* list = XmlNewNodeList();
  if (list) XmlCollectElementsByName(list, node, name);
  return list;
}

XmlNodeList* XmlDocumentGetElementsByName(XmlNode* document, const char* name) {
  if (!document || !document->documentElement) return nullptr;
  return XmlGetElementsByName(document->documentElement, name);
}

// The list is a separate snapshot that the caller frees; later changes to the tree do not show in
// it.
XmlNodeList* XmlGetChildNodes(XmlNode* node) {
  if (!node) return nullptr;
  XmlNodeList* list = XmlNewNodeList();
  if (!list) return nullptr;
  for (XmlNode* c = node->firstChild; c; c = c->nextSibling) {
    if (!XmlNodeListAppend(list, c)) break;
  }
  return list;
}

XmlNode* XmlFindElement(XmlNode* node, const char* name) {
  if (!node || !name) return nullptr;
  for (XmlNode* n = node; n; n = NextInOrder(n, node)) {
    if (NameIs(n, name)) return n;
  }
  return nullptr;
}

XmlNode* XmlFindElementInDocument(XmlNode* document, const char* name) {
  if (!document || !document->documentElement) return nullptr;
  return XmlFindElement(document->documentElement, name);
}

XmlNodeList* XmlNewNodeList() {
  auto* list = new (std::nothrow) XmlNodeList;
  if (!list) XmlLastError = kXmlNoMemoryError;
  return list;
}

void XmlFreeNodeList(XmlNodeList* list) { FreeListEntries(list); }

XmlNode* XmlNodeListItem(XmlNodeList* list, int32_t index) {
  if (!list || index < 0 || index >= list->count) return nullptr;
  // From whichever of the head, the tail and the last entry reached is nearest.
  XmlNodeListEntry* e = list->first;
  int32_t at = 0;
  // With 100 entries and the cursor at 40, index 45 is 5 steps from the cursor, 45 from the head
  // and 54 from the tail, so the walk starts at the cursor. Index 98 starts at the tail, one step
  // away.
  if (list->cursor && std::abs(list->cursorIndex - index) < index) {
    e = list->cursor;
    at = list->cursorIndex;
  }
  if (list->count - 1 - index < std::abs(at - index)) {
    e = list->last;
    at = list->count - 1;
  }
  for (; e && at < index; ++at) e = e->next;
  for (; e && at > index; --at) e = e->previous;
  if (!e) return nullptr;
  list->cursor = e;
  list->cursorIndex = index;
  return e->node;
}

int32_t XmlNodeListLength(XmlNodeList* list) { return list ? list->count : 0; }

XmlNodeListEntry* XmlNodeListAppend(XmlNodeList* list, XmlNode* node) {
  if (!list) {
    XmlLastError = kXmlMissingArgumentError;
    return nullptr;
  }
  auto* entry = new (std::nothrow) XmlNodeListEntry;
  if (!entry) {
    XmlLastError = kXmlNoMemoryError;
    return nullptr;
  }
  // The list does not check for duplicates, and an append leaves the cursor valid because earlier
  // places do not move.
  entry->node = node;
  entry->previous = list->last;
  if (list->last) list->last->next = entry;
  if (!list->first) list->first = entry;
  list->last = entry;
  ++list->count;
  return entry;
}

XmlNodeListEntry* XmlNodeListRemove(XmlNodeList* list, XmlNode* node) {
  if (!list) {
    XmlLastError = kXmlMissingArgumentError;
    return nullptr;
  }
  // Only the first entry holding the node is taken out.
  for (XmlNodeListEntry* e = list->first; e; e = e->next) {
    if (e->node != node) continue;
    // The places after the entry move up by one: the walk starts from the head again.
    list->cursor = nullptr;
    list->cursorIndex = 0;
    if (e->previous) e->previous->next = e->next;
    if (e->next) e->next->previous = e->previous;
    if (list->first == e) list->first = e->next;
    if (list->last == e) list->last = e->previous;
    e->previous = nullptr;
    e->next = nullptr;
    --list->count;
    return e;
  }
  return nullptr;
}

void XmlFreeNodeListEntry(XmlNodeListEntry* entry) { delete entry; }

XmlNode* XmlNodeListFindByName(XmlNodeList* list, const char* name) {
  if (!list || !name) return nullptr;
  for (XmlNodeListEntry* e = list->first; e; e = e->next) {
    if (e->node && NameIs(e->node, name)) return e->node;
  }
  return nullptr;
}

// Compares addresses, not names. The node comes back if it was already listed; null means it was
// not.
XmlNode* XmlNodeListReplaceOrAppend(XmlNodeList* list, XmlNode* node) {
  if (!list) return nullptr;
  for (XmlNodeListEntry* e = list->first; e; e = e->next) {
    if (e->node == node) return node;
  }
  (void)XmlNodeListAppend(list, node);  // out of memory: not listed
  return nullptr;
}

// Stops at the first child that is not text: "ab", "cd", an element, then "ef" gives "abcd". Once
// the handle is made it stays in *text even if a later step fails, so the caller disposes of it
// either way.
OSErr XmlGetTextAsHandle(XmlNode* node, Handle* text) {
  if (!text) return paramErr;
  *text = NewHandle(0);
  if (!*text) return MemError() ? MemError() : memFullErr;
  if (!node) return noErr;
  // Sized once: a text the parser split into many pieces would otherwise be copied again for
  // every piece appended.
  int64_t total = 0;
  for (XmlNode* c = node->firstChild; c && c->type == kXmlTextNode; c = c->nextSibling)
    total += c->textLength;
  if (total > INT32_MAX) return memFullErr;
  SetHandleSize(*text, static_cast<Size>(total));
  if (OSErr err = MemError()) return err;
  Size at = 0;
  for (XmlNode* c = node->firstChild; c && c->type == kXmlTextNode; c = c->nextSibling) {
    // The handle is dereferenced after the resize, which may move its block. No terminating zero
    // is added: the handle's size is the text's length.
    if (c->textLength > 0) std::memcpy(**text + at, c->value, static_cast<size_t>(c->textLength));
    at += c->textLength;
  }
  return noErr;
}

namespace {

void XMLCALL StartDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ParseState*>(user);
  // Recorded apart from XmlLastError, which is overwritten when the parse ends as failed.
  state->limitError = kXmlDocumentTypeError;
  Fail(state, kXmlDocumentTypeError);
}

}  // namespace

int XmlParseString(const char* text, XmlNode* document) {
  return XmlParseStringLimited(text, document, XmlParseLimits{});
}

int XmlParseStringLimited(const char* text, XmlNode* document, const XmlParseLimits& limits) {
  if (!text || !document) {
    XmlLastError = kXmlMissingArgumentError;
    return 0;
  }
  // A null encoding leaves the choice to the text's own declaration.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    XmlLastError = kXmlParseError;
    return 0;
  }
  ParseState state;
  state.parser = parser;
  state.limits = limits;
  try {
    state.stack.reserve(32);
    state.stack.push_back(document);
  } catch (const std::bad_alloc&) {
    XML_ParserFree(parser);
    XmlLastError = kXmlTreeError;
    return 0;
  }
  // The handlers get this local state back as their user pointer, so the parser must not outlive
  // this call.
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, StartElement, EndElement);
  XML_SetCharacterDataHandler(parser, CharacterData);
  XML_SetCommentHandler(parser, Comment);
  XML_SetProcessingInstructionHandler(parser, ProcessingInstruction);
  // Entities are declared only in a document type declaration: refusing it refuses them all.
  if (limits.refuseDocumentType) XML_SetStartDoctypeDeclHandler(parser, StartDoctype);
  const size_t length = std::strlen(text);
  // Expat takes an int length: longer texts are refused rather than cut.
  int ok = 0;
  // The text goes in as one final piece, so an element left open is an error. A text that is too
  // long leaves ok at 0 and counts as a parse error.
  if (length <= static_cast<size_t>(INT32_MAX))
    ok = XML_Parse(parser, text, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK;
  // Replaces the code a handler left: running out of memory in one also ends as kXmlParseError,
  // and only the two limits keep their own codes.
  if (!ok) XmlLastError = state.limitError != 0 ? state.limitError : int16_t{kXmlParseError};
  XML_ParserFree(parser);
  // After a failure the nodes made so far remain under the document and are freed with it.
  return ok;
}
