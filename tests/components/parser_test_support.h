/*
 * Builds DICOM streams in memory and reads them back through the parser component. DicomBytes
 * appends to one byte vector, and its two encoding flags decide the layout of whatever is written
 * next, so a stream is written in file order: preamble, meta group, data set. Parser registers the
 * components, opens an instance and must be pointed at bytes or a file before its lookups are
 * used. The lookups turn the component's handles into strings and vectors.
 */
#pragma once
// Helpers of the parser tests: a writer of small DICOM byte streams, and a parser instance
// opened on bytes or on a file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/Components.h"
#include "media/Memory.h"

namespace parsertest {

// Writes elements in one encoding; the meta group is always explicit little endian.
class DicomBytes {
 public:
  std::vector<uint8_t> bytes;
  bool big = false;
  bool explicitVR = true;

  DicomBytes& Preamble() {
    bytes.insert(bytes.end(), 128, 0);
    for (char c : std::string("DICM")) bytes.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  // A meta group with its group length, in explicit little endian; switches the following
  // elements to the encoding of the syntax.
  DicomBytes& Meta(const std::string& ts,
                   const std::string& sopClass = "1.2.840.10008.5.1.4.1.1.7") {
    // The body is built first because its size is the value of the group length element, which
    // precedes it. With the default class and "1.2.840.10008.1.2.1" the padded values take 26, 8
    // and 20 bytes, each after an 8-byte header, so the length written is 78. Fresh objects keep
    // the encoding flags of this one out of the meta group.
    DicomBytes meta;
    meta.Str(0x0002, 0x0002, "UI", sopClass)
        .Str(0x0002, 0x0003, "UI", "1.2.3.4")
        .Str(0x0002, 0x0010, "UI", ts);
    DicomBytes head;
    head.UL(0x0002, 0x0000, static_cast<uint32_t>(meta.bytes.size()));
    bytes.insert(bytes.end(), head.bytes.begin(), head.bytes.end());
    bytes.insert(bytes.end(), meta.bytes.begin(), meta.bytes.end());
    // Only implicit little endian drops the VR and only explicit big endian swaps bytes. Any other
    // syntax, compressed ones included, leaves explicit little endian.
    explicitVR = ts != "1.2.840.10008.1.2";
    big = ts == "1.2.840.10008.1.2.2";
    return *this;
  }
  void U16(uint16_t v) {
    if (big) {
      bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v));
    } else {
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  void U32(uint32_t v) {
    // The halves are ordered here and the bytes within each half by U16, so 0x00280010 becomes 00
    // 28 00 10 in big endian and 10 00 28 00 in little endian.
    if (big) {
      U16(static_cast<uint16_t>(v >> 16));
      U16(static_cast<uint16_t>(v));
    } else {
      U16(static_cast<uint16_t>(v));
      U16(static_cast<uint16_t>(v >> 16));
    }
  }
  // VRs whose explicit header has two reserved bytes and a 32-bit length, 12 bytes in all, instead
  // of the 8-byte header with a 16-bit length.
  static bool LongForm(const std::string& vr) {
    return vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UN" || vr == "UT" ||
           vr == "UC" || vr == "UR" || vr == "OD" || vr == "OL";
  }
  // A header with any length (0xFFFFFFFF for undefined).
  DicomBytes& Header(uint16_t g, uint16_t e, const std::string& vr, uint32_t length) {
    U16(g);
    U16(e);
    // Items and delimiters carry no VR even in explicit syntaxes. This test must come first,
    // because their callers pass an empty vr, which has no two letters to write.
    if (g == 0xFFFE) {
      U32(length);
    } else if (explicitVR) {
      bytes.push_back(static_cast<uint8_t>(vr[0]));
      bytes.push_back(static_cast<uint8_t>(vr[1]));
      if (LongForm(vr)) {
        U16(0);
        U32(length);
      } else {
        // Only the low 16 bits fit here, so a value with a short-form VR must stay below 65536
        // bytes.
        U16(static_cast<uint16_t>(length));
      }
    } else {
      U32(length);
    }
    return *this;
  }
  // Appends the bytes untouched: multi-byte numbers must already be in the stream's byte order,
  // unlike those written through US, UL and FL.
  DicomBytes& Raw(const std::vector<uint8_t>& value) {
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
  }
  DicomBytes& Elem(uint16_t g, uint16_t e, const std::string& vr,
                   const std::vector<uint8_t>& value) {
    Header(g, e, vr, static_cast<uint32_t>(value.size()));
    return Raw(value);
  }
  // A text value padded to even length (NUL for UI, space otherwise) unless `pad` is false.
  DicomBytes& Str(uint16_t g, uint16_t e, const std::string& vr, std::string text,
                  bool pad = true) {
    // The padding counts towards the element's length. Without it an odd-sized text gives an
    // element of odd length.
    if (pad && text.size() % 2) text.push_back(vr == "UI" ? '\0' : ' ');
    return Elem(g, e, vr, std::vector<uint8_t>(text.begin(), text.end()));
  }
  DicomBytes& US(uint16_t g, uint16_t e, uint16_t v) {
    Header(g, e, "US", 2);
    U16(v);
    return *this;
  }
  DicomBytes& UL(uint16_t g, uint16_t e, uint32_t v) {
    Header(g, e, "UL", 4);
    U32(v);
    return *this;
  }
  DicomBytes& FL(uint16_t g, uint16_t e, float v) {
    Header(g, e, "FL", 4);
    // Going through the bit pattern lets U32 apply the stream's byte order: 1.0f is 0x3F800000,
    // written 00 00 80 3F in little endian.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
    return *this;
  }
  // With the default undefined length the item has to be closed by ItemEnd; with a real length it
  // ends after that many bytes.
  DicomBytes& Item(uint32_t length = 0xFFFFFFFF) { return Header(0xFFFE, 0xE000, "", length); }
  DicomBytes& ItemEnd() { return Header(0xFFFE, 0xE00D, "", 0); }
  DicomBytes& SeqEnd() { return Header(0xFFFE, 0xE0DD, "", 0); }
  size_t size() const { return bytes.size(); }
};

inline void EnsureRegistered() {
  // The static runs the registration once per process and keeps its outcome, so a failure is
  // reported again at each call. The assertion returns from this function only; a caller carries
  // on.
  static const bool registered = [] { return dicom::RegisterDicomComponents() == media::noErr; }();
  ASSERT_TRUE(registered);
}

// A parser instance, opened on bytes (a 'ptr ' data reference) or a file ('EFSP').
class Parser {
 public:
  Parser() {
    EnsureRegistered();
    ci_ = media::OpenDefaultComponent('PRSR', 'DICM');
  }
  ~Parser() {
    // The instance is closed while the data reference, the bytes and the file spec it was opened
    // on still exist.
    if (ci_ != nullptr) (void)media::CloseComponent(ci_);
    media::DisposeHandle(ref_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  media::ComponentInstance ci() const { return ci_; }

  media::OSErr OpenBytes(std::vector<uint8_t> bytes) {
    // The data reference is made from this buffer's address, so the bytes are kept in the member,
    // where they last as long as the parser, and not in the parameter.
    data_ = std::move(bytes);
    media::DisposeHandle(ref_);
    ref_ = nullptr;
    (void)media::NewPointerDataRef(data_.data(), static_cast<int64_t>(data_.size()), &ref_);
    return dicom::DicomParserOpen(ci_, ref_, dicom::kPointerDataRef);
  }
  media::OSErr OpenFile(const std::string& path) {
    media::OSErr err = spec_.SetFromPath(path);
    if (err != media::noErr) return err;
    return dicom::DicomParserOpen(ci_, &spec_, dicom::kFileSpecDataRef);
  }

  dicom::DicomElementRef Find(uint16_t g, uint16_t e, dicom::DicomElementRef parent = nullptr,
                              media::OSErr* errOut = nullptr) {
    dicom::DicomTag tag{g, e};
    dicom::DicomElementRef ref = nullptr;
    const media::OSErr err = dicom::DicomParserFindElement(ci_, parent, &tag, &ref);
    // The lookups pass the component's error on only when errOut is given; without it a caller
    // sees just the result, which starts out null or zero.
    if (errOut != nullptr) *errOut = err;
    return ref;
  }
  dicom::DicomElementRef Find(dicom::DicomTag tag, dicom::DicomElementRef parent = nullptr,
                              media::OSErr* errOut = nullptr) {
    return Find(tag.group, tag.element, parent, errOut);
  }
  // The text of value n, or "<error N>".
  std::string Text(dicom::DicomElementRef ref, int32_t n = 1) {
    media::Handle h = nullptr;
    const media::OSErr err = dicom::DicomParserGetElementText(ci_, ref, n, &h);
    if (err != media::noErr) return "<error " + std::to_string(err) + ">";
    // The length comes from the handle's size, not from a terminating NUL, so padding or NULs
    // inside the text survive. The copy is made before the handle is disposed.
    std::string s(*h, static_cast<size_t>(media::GetHandleSize(h)));
    media::DisposeHandle(h);
    return s;
  }
  std::string Text(uint16_t g, uint16_t e, int32_t n = 1) {
    media::OSErr err = 0;
    dicom::DicomElementRef ref = Find(g, e, nullptr, &err);
    if (err != media::noErr) return "<error " + std::to_string(err) + ">";
    return Text(ref, n);
  }
  std::string Text(dicom::DicomTag tag, int32_t n = 1) { return Text(tag.group, tag.element, n); }
  std::vector<dicom::DicomElementRef> List(dicom::DicomElementRef parent,
                                           media::OSErr* errOut = nullptr) {
    media::Handle h = nullptr;
    const media::OSErr err = dicom::DicomParserGetElementList(ci_, parent, &h);
    if (errOut != nullptr) *errOut = err;
    std::vector<dicom::DicomElementRef> out;
    for (uint32_t i = 0; i < dicom::ElementListCount(h); ++i)
      out.push_back(dicom::ElementListAt(h, i));
    media::DisposeHandle(h);
    return out;
  }
  dicom::DicomElementInfo Info(dicom::DicomElementRef ref, media::OSErr* errOut = nullptr) {
    dicom::DicomElementInfo info{};
    const media::OSErr err = dicom::DicomParserGetElementInfo(ci_, ref, &info);
    if (errOut != nullptr) *errOut = err;
    return info;
  }
  int32_t FileInfo(media::FourCC code, media::OSErr* errOut = nullptr) {
    int32_t v = 0;
    const media::OSErr err = dicom::DicomParserGetFileInfo(ci_, code, &v);
    if (errOut != nullptr) *errOut = err;
    return v;
  }
  std::vector<dicom::FrameTableEntry> FrameTable(media::OSErr* errOut = nullptr) {
    media::Handle h = nullptr;
    const media::OSErr err = dicom::DicomParserGetFrameTable(ci_, &h);
    if (errOut != nullptr) *errOut = err;
    std::vector<dicom::FrameTableEntry> out;
    if (h == nullptr) return out;
    uint32_t n = 0;
    // The table is a 32-bit count in host order followed directly by the entries, so a table of 3
    // entries must measure 4 + 3 * sizeof(FrameTableEntry).
    std::memcpy(&n, *h, 4);
    EXPECT_EQ(media::GetHandleSize(h), media::Size(4 + n * sizeof(dicom::FrameTableEntry)));
    out.resize(n);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(out.data(), *h + 4, n * sizeof(dicom::FrameTableEntry));
    media::DisposeHandle(h);
    return out;
  }

 private:
  media::ComponentInstance ci_ = nullptr;
  std::vector<uint8_t> data_;
  media::Handle ref_ = nullptr;
  dk_FileSpec spec_;
};

}  // namespace parsertest
