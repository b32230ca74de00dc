// Parses arbitrary bytes as an XML text into a document, then searches, reads and edits what
// was accepted and frees it all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/zut_Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  XmlLastError = 0;
  XmlNode* doc = XmlNewDocument();
  if (!doc) return 0;
  const int ok = XmlParseString(text.c_str(), doc);
  if (ok && XmlLastError == 0 && doc->documentElement) {
    XmlNode* root = doc->documentElement;
    XmlNodeList* all = XmlGetElementsByName(root, root->name);
    for (int32_t i = 0; i < XmlNodeListLength(all) && i < 64; ++i) {
      XmlNode* n = XmlNodeListItem(all, i);
      char* v = XmlGetAttribute(n, "name");
      XmlFreeString(v);
      XmlSetAttribute(n, "seen", "1");
      media::Handle h = nullptr;
      if (XmlGetTextAsHandle(n, &h) == media::noErr) media::DisposeHandle(h);
    }
    XmlFreeNodeList(all);
    (void)XmlFindElementInDocument(doc, "#text");
    if (XmlNode* child = root->firstChild) {
      if (XmlRemoveChild(child, root)) XmlFreeNode(doc, child);
    }
  }
  XmlFreeNode(doc, doc);
  return 0;
}
