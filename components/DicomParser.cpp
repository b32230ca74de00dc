/*
 * Answers the requests made of one open DICOM parser: opening a data reference, finding and
 * listing elements, handing out their values as bytes, text or typed values, walking directory
 * records and locating frames. DicomParserDispatch takes a request in, the instance's virtual
 * methods pass it to free functions above them, and these drive a DicomDataSetReader that parses
 * the source and loads values on demand. Opening must come first; the requests that search or list
 * then start a parse themselves when there is none. Callers hold element references made of a
 * parse number and a record index, so a new parse makes the earlier ones stale. Results of varying
 * length go out in new handles.
 */
#include "components/DicomParser.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/dk_CharacterSet.h"
#include "app/dk_FileSpec.h"
#include "app/zut_Alerts.h"
#include "app/zut_FormatHelpers.h"
#include "components/ComponentFrame.h"
#include "components/DicomDataRefSource.h"
#include "components/DicomReader.h"
#include "dicom_model/dk_DicomTags.h"
#include "media/ComponentEntry.h"

namespace dicom {

namespace {

constexpr uint32_t kParserVersion = 0x00030002;

// The state of one open parser. The request methods hand `this` to the free functions below, which
// do the work, so the same functions can also call one another without going through the component
// interface.
struct DicomParserInstance final : DicomParserRequests {
  media::ComponentResult DicomParserOpen(void* dataRef, media::FourCC type) override;
  media::ComponentResult DicomParserGetFileInfo(media::FourCC code, int32_t* value) override;
  media::ComponentResult DicomParserFindElement(DicomElementRef parent, const DicomTag* tag,
                                                DicomElementRef* element) override;
  media::ComponentResult DicomParserGetElementList(DicomElementRef element,
                                                   media::Handle* list) override;
  media::ComponentResult DicomParserGetElementTag(DicomElementRef element, DicomTag* tag) override;
  media::ComponentResult DicomParserGetTagInfo(const DicomTag* tag, DicomTagInfo* info) override;
  media::ComponentResult DicomParserGetElementInfo(DicomElementRef element,
                                                   DicomElementInfo* info) override;
  media::ComponentResult DicomParserGetElementBytes(DicomElementRef element, int32_t count,
                                                    void* destination) override;
  media::ComponentResult DicomParserGetElementText(DicomElementRef element, int32_t valueNumber,
                                                   media::Handle* text) override;
  media::ComponentResult DicomParserGetElementValue(DicomElementRef element, int32_t valueNumber,
                                                    DicomValue* value) override;
  media::ComponentResult DicomParserIsDicomDataRef(void* dataRef, media::FourCC type,
                                                   int32_t reserved, uint8_t* isDicom) override;
  media::ComponentResult DicomParserSetOptions(uint32_t options) override;
  media::ComponentResult DicomParserGetOptions(uint32_t* options) override;
  media::ComponentResult DicomParserGetDirectoryRecords(DicomElementRef record,
                                                        media::Handle* list) override;
  media::ComponentResult DicomParserGetDataRef(void** dataRef, media::FourCC* type) override;
  media::ComponentResult DicomParserGetFrameCount(uint32_t options, uint32_t* count) override;
  media::ComponentResult DicomParserParse(DicomParseResult* result, int32_t mode,
                                          int32_t reserved) override;
  media::ComponentResult DicomParserSetOption2(int32_t value) override;
  media::ComponentResult DicomParserGetOption2(int32_t* value) override;
  media::ComponentResult DicomParserLocateElement(DicomElementRef parent, const DicomTag* tag,
                                                  DicomElementRef* element) override;
  media::ComponentResult DicomParserGetElementOffset(DicomElementRef element,
                                                     uint32_t* position) override;
  media::ComponentResult DicomParserGetFrameTable(media::Handle* table) override;
  media::ComponentResult DicomParserReadSource(void* destination, uint64_t position,
                                               uint64_t count) override;
  media::ComponentResult DicomParserReadElements(DicomElementRef parent,
                                                 const DicomElementRead* reads, uint32_t count,
                                                 media::Handle* results) override;
  media::ComponentResult DicomParserGetFrameLocation(int32_t frameNumber, FrameLocation* location,
                                                     uint32_t* count) override;
  media::ComponentResult DicomParserGetElementPosition(DicomElementRef element,
                                                       DicomElementPosition* position) override;
  media::ComponentResult DicomParserGetSourceIdentity(SourceIdentity* identity) override;

  media::ComponentInstance self = nullptr;
  media::FourCC signature = 'PRSR';
  void* dataRef = nullptr;  // &fileSpec, or our copy of a data reference handle
  dk_FileSpec fileSpec;     // our copy of a file spec reference: the caller's may go first
  // Zero means that no reference is held. It is set after dataRef has been filled, and
  // ReleaseDataRef goes by it to tell a handle that must be disposed from a pointer to the member
  // fileSpec.
  media::FourCC dataRefType = 0;
  // The reader keeps a plain pointer to this source, so the reader must be detached before the
  // source is reset. It is declared ahead of the reader for the same reason: members are destroyed
  // in reverse order, the reader first.
  std::unique_ptr<DicomByteSource> source;
  // The source's size as read at open. RecordValue checks the position and length of bulk data
  // against it before allocating memory for them.
  uint64_t dataSize = 0;
  std::unique_ptr<DicomDataSetReader> reader;
  bool hasHeader = false;   // a parse header exists (maybe without element list)
  // Its low 31 bits go into each element reference. Changing it is what makes the references of an
  // earlier parse fail in RecordOf.
  uint32_t generation = 0;  // the current parse's serial number, unique in the process
  uint32_t options = 0;
  int32_t option2 = 1;
  // What LocateElement has found so far. The record indices belong to one parse, so the map is
  // cleared whenever another parse takes over.
  std::unordered_map<uint64_t, RecIndex> located;  // (parent + 1) << 32 | tag
  RecIndex directoryFirst = kNoRecord;
  std::unordered_map<uint64_t, RecIndex> directoryItems;  // item position -> record
  // Passed to each parse. Bit 0 asks for the frames to be laid out; the frame requests set it, and
  // DropParse leaves it alone, so a later parse of the same instance lays them out too.
  uint32_t frameFlags = 0;
  // While it is set, EnsureParsed returns it without parsing again. DropParse clears it, so a new
  // open or an explicit parse gets a fresh start.
  media::OSErr parseError = media::noErr;  // of the implicit parse
  // The character sets texts are read in, by the item that holds them (kNoRecord: the data
  // set), for the parse of generation `characterSetsOf`.
  std::unordered_map<RecIndex, dk_CharacterSet> characterSets;
  // CharacterSetOf compares it with the current generation and empties the map when they differ,
  // which is why DropParse need not touch the map. NextParseSerial does not return 0, so the
  // initial 0 matches no parse.
  uint32_t characterSetsOf = 0;
};

// ---------------------------------------------------------------------------------------------
// Element references: generation and record index, never an address.

// Every parse of every instance gets its own number, so that a reference never matches another
// instance or a later parse.
uint32_t NextParseSerial() {
  static std::atomic<uint32_t> serial{0};
  uint32_t v = ++serial;
  // A reference keeps just the low 31 bits, and zero there would match an instance that has not
  // parsed yet, whose generation is 0. So 0x7FFFFFFF is followed not by 0x80000000 but by
  // 0x80000001.
  if ((v & 0x7FFFFFFF) == 0) v = ++serial;
  return v;
}

// The parse number goes into the upper 32 bits and the record index plus one into the lower, so
// that record 0 does not look like an empty slot: record 0 of parse 5 becomes 0x0000000500000001.
// The value has to fit a pointer, so this relies on 64-bit addresses. It is a number to be checked
// by RecordOf and must not be dereferenced.
DicomElementRef MakeRef(const DicomParserInstance* s, RecIndex r) {
  if (r == kNoRecord) return nullptr;
  const uint64_t v = (uint64_t{s->generation & 0x7FFFFFFF} << 32) | (uint64_t(r) + 1);
  return reinterpret_cast<DicomElementRef>(static_cast<uintptr_t>(v));
}

// The record of a reference that this instance handed out in its current parse, or kNoRecord.
RecIndex RecordOf(const DicomParserInstance* s, DicomElementRef ref) {
  if (ref == nullptr || !s->reader) return kNoRecord;
  const uint64_t v = reinterpret_cast<uintptr_t>(ref);
  // This comes before the index is used: a reference from another parse may carry an index that is
  // in range here but belongs to a different element.
  if ((v >> 32) != (s->generation & 0x7FFFFFFF)) return kNoRecord;
  const uint64_t index = (v & 0xFFFFFFFF);
  // The stored index counts from 1, so with 10 records 1 to 10 are accepted and become records 0
  // to 9.
  if (index == 0 || index > s->reader->RecordCount()) return kNoRecord;
  const RecIndex r = static_cast<RecIndex>(index - 1);
  const auto& e = s->reader->Rec(r);
  // The owner is set in Own, so an index in range that was not handed out by this instance is
  // refused as well.
  if (e.signature != 'DELM' || e.owner != s) return kNoRecord;
  return r;
}

// Use this rather than MakeRef for a reference that goes to a caller. It marks the record as
// handed out by this instance, and RecordOf turns down a record without that mark.
DicomElementRef Own(DicomParserInstance* s, RecIndex r) {
  if (r == kNoRecord) return nullptr;
  s->reader->Rec(r).owner = s;
  return MakeRef(s, r);
}

// A folder's load opens a parser for each of its files, one after another on one thread: the
// reader the last one closed (its page buffer and record chunks) serves the next, which then
// allocates none of its working memory.
thread_local std::unique_ptr<DicomDataSetReader> tSpareReader;

// Moving the spare out leaves the slot empty, so a second parser opened on the same thread while
// the first is still in use gets a reader of its own and the two do not share records.
std::unique_ptr<DicomDataSetReader> TakeReader(DicomByteSource* source) {
  if (!tSpareReader) return std::make_unique<DicomDataSetReader>(source);
  std::unique_ptr<DicomDataSetReader> reader = std::move(tSpareReader);
  reader->SetSource(source);
  return reader;
}

// Takes over the reader. The thread keeps a single spare: when the slot is already filled, this
// reader is destroyed on return. The source must still exist when this is called, as the reader is
// detached from it here.
void GiveBackReader(std::unique_ptr<DicomDataSetReader> reader) {
  if (!reader) return;
  // Nothing of the last file stays: no source, no records, no values.
  reader->SetSource(nullptr);
  if (!tSpareReader) tSpareReader = std::move(reader);
}

// Records an error and passes it on, and lets noErr through unrecorded, so it can be wrapped
// around a call whose result is returned directly. Functions that already return through it should
// not be wrapped again, or the same error is recorded twice.
media::OSErr Fail(media::OSErr err) {
  if (err != media::noErr) RECORD_ERROR(err);
  return err;
}

// Makes the instance forget its parse but keeps the reader, the source, the options and
// frameFlags. The new serial number turns the references already handed out stale before their
// records are cleared, and the lookup maps go with it because they hold record indices of the old
// parse.
void DropParse(DicomParserInstance* s) {
  s->generation = NextParseSerial();
  s->located.clear();
  s->directoryFirst = kNoRecord;
  s->directoryItems.clear();
  s->hasHeader = false;
  s->parseError = media::noErr;
  if (s->reader) s->reader->Clear();
}

// The implicit parse: headers of the whole source, or frames laid out when asked for.
media::OSErr EnsureParsed(DicomParserInstance* s) {
  if (!s->source) return media::dataNoDataRef;
  if (!s->reader) s->reader = TakeReader(s->source.get());
  // The test is for an element list, not for hasHeader: a parse made by EnsureHeader may have left
  // a header without a list, and then the source is parsed again here.
  if (!s->reader->HasList() && s->parseError == media::noErr) {
    // The records are numbered anew by the parse, so the number changes and the cached lookups go
    // before it starts.
    s->generation = NextParseSerial();
    s->located.clear();
    // A failed parse keeps failing: the partial list it left is not handed out.
    s->parseError = s->reader->Parse(kModeHeaders, s->frameFlags);
    s->hasHeader = true;
  }
  if (s->parseError != media::noErr) return s->parseError;
  // Asked on each call, not just after a parse, because a frame request may set bit 0 when the
  // list already exists. A GetFrameCount after a plain FindElement is such a case: the list stays
  // and the frames are added to it.
  if ((s->frameFlags & 1) != 0) return s->reader->LayOutFramesOnDemand();
  return media::noErr;
}

// The cheaper step for requests that need the header fields alone: it parses in kModeLocate, and
// does nothing when some parse has already left a header. A request that needs the element list
// has to call EnsureParsed, which parses again if this left none.
media::OSErr EnsureHeader(DicomParserInstance* s) {
  if (!s->source) return media::dataNoDataRef;
  if (s->hasHeader) return media::noErr;
  if (!s->reader) s->reader = TakeReader(s->source.get());
  s->generation = NextParseSerial();
  const media::OSErr err = s->reader->Parse(kModeLocate, s->frameFlags, true, 0);
  s->hasHeader = true;
  return err;
}

// Looks at the header of the last parse and is false while there is no reader, so callers run
// EnsureParsed first. The frame requests use it to keep a directory file from being treated as an
// image: it counts 0 frames and has an empty frame table.
bool IsDicomDir(const DicomParserInstance* s) {
  return s->reader && s->reader->Header().sopClassKind == static_cast<int32_t>('UNKO');
}

// Builds the list handle: a 32-bit count, then the references right behind it. Three references of
// 8 bytes make 4 + 24 = 28 bytes. They start at offset 4 and so are not aligned for pointers,
// which is why they are copied with memcpy; a reader of the list should do the same. An empty list
// is a 4-byte handle with count 0, not a null handle. The handle passes to the caller.
media::OSErr NewListHandle(const std::vector<DicomElementRef>& refs, media::Handle* out) {
  const media::Size size = 4 + static_cast<media::Size>(refs.size() * sizeof(DicomElementRef));
  media::Handle h = media::NewHandle(size);
  if (h == nullptr) return media::memFullErr;
  const uint32_t count = static_cast<uint32_t>(refs.size());
  std::memcpy(*h, &count, 4);
  if (!refs.empty()) std::memcpy(*h + 4, refs.data(), refs.size() * sizeof(DicomElementRef));
  *out = h;
  return media::noErr;
}

// The handle holds the text's bytes without a terminating NUL; its size is the length. An empty
// text gives a handle of size 0, so callers can tell it from a failure, which leaves *out
// untouched.
media::OSErr NewTextHandle(const std::string& text, media::Handle* out) {
  media::Handle h = media::NewHandle(static_cast<media::Size>(text.size()));
  if (h == nullptr) return media::memFullErr;
  if (!text.empty()) std::memcpy(*h, text.data(), text.size());
  *out = h;
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Standard requests

void ReleaseDataRef(DicomParserInstance* s) {
  // For a file spec, dataRef points at the member fileSpec and there is nothing to dispose. For
  // the other types it is the copy made in OpenRequest, which belongs to the instance. Afterwards
  // the type is 0, so a second call does nothing harmful.
  if (s->dataRefType != 0 && s->dataRefType != kFileSpecDataRef && s->dataRef != nullptr)
    media::DisposeHandle(static_cast<media::Handle>(s->dataRef));
  s->fileSpec = dk_FileSpec();
  s->dataRef = nullptr;
  s->dataRefType = 0;
}

// The order matters. The direct interface is withdrawn first so that typed calls no longer reach
// this instance, then the reader is detached and given back while its source still exists, then
// the source goes, and last the reference it was opened on.
void Closing(DicomParserInstance* s) {
  (void)media::SetComponentInstanceInterface<DicomParserRequests>(s->self, nullptr);  // closing
  GiveBackReader(std::move(s->reader));
  s->source.reset();
  ReleaseDataRef(s);
}

// ---------------------------------------------------------------------------------------------
// Requests

media::ComponentResult OpenRequest(DicomParserInstance* s, void* dataRef, media::FourCC type) {
  if (s == nullptr) return media::paramErr;
  // The arguments are checked before anything is dropped, so a refused call leaves the data that
  // is already open as it was.
  if (dataRef == nullptr) return Fail(media::dataNoDataRef);
  if (type == 0) return Fail(kNoDataRefType);
  // The reader is kept, with its buffers, for the next source.
  DropParse(s);
  // The reader must let go of the old source before the next line destroys it.
  if (s->reader) s->reader->SetSource(nullptr);
  s->source.reset();
  s->dataSize = 0;
  ReleaseDataRef(s);
  if (type == kFileSpecDataRef) {
    s->fileSpec = *static_cast<const dk_FileSpec*>(dataRef);
    s->dataRef = &s->fileSpec;
  } else {
    media::Handle copy = static_cast<media::Handle>(dataRef);
    // HandToHand replaces `copy` with a new handle of the same contents, so the caller's handle
    // stays the caller's. If it fails, dataRef is still null and the type still 0, and a later
    // ReleaseDataRef has nothing to dispose.
    if (media::HandToHand(&copy) != media::noErr) return Fail(media::memFullErr);
    s->dataRef = copy;
  }
  s->dataRefType = type;
  // The source is opened on the instance's own copy, so it does not depend on how long the caller
  // keeps the reference.
  const media::OSErr err = OpenDataRefSource(s->dataRef, type, &s->source);
  if (err != media::noErr) {
    // The reference stays set after a failed open, so GetDataRef can still name it, while the
    // missing source makes the parsing requests answer dataNoDataRef.
    s->source.reset();
    return Fail(err);
  }
  s->dataSize = s->source->Size();
  // A reader that served the previous file is pointed at the new source and keeps its buffers; a
  // first open takes the thread's spare or creates one. No parse happens here: the first request
  // that needs one starts it.
  if (s->reader)
    s->reader->SetSource(s->source.get());
  else
    s->reader = TakeReader(s->source.get());
  return media::noErr;
}

// Declared ahead because GetFileInfo looks up the pixel representation through it.
media::ComponentResult LocateElement(DicomParserInstance* s, DicomElementRef parent,
                                     const DicomTag* tag, DicomElementRef* out);

// Answers one number about the file, chosen by a four-character code. The header parse is enough
// for the plain header fields; the codes below that need more run a full parse or a lookup
// themselves and then read the header again instead of relying on what was read before it.
media::ComponentResult GetFileInfo(DicomParserInstance* s, media::FourCC code, int32_t* out) {
  if (s == nullptr || out == nullptr) return Fail(media::paramErr);
  media::OSErr err = EnsureHeader(s);
  if (err != media::noErr) return Fail(err);
  DicomParseHeader& h = s->reader->Header();
  switch (code) {
    case 'S_EN':
      *out = h.byteOrder;
      return media::noErr;
    case 'S_VR':
      *out = h.vrEncoding;
      return media::noErr;
    case 'S_OT':
      *out = h.otValue;
      return media::noErr;
    case 'S_PD':
      *out = h.pdValue;
      return media::noErr;
    case 'S_TE': {
      if ((err = EnsureParsed(s)) != media::noErr) return Fail(err);
      const uint64_t end = s->reader->Header().parsedEnd;
      // The answer is a signed 32-bit number, so a parse that ended beyond 2147483647 is refused
      // rather than handed out cut or negative.
      if (end > static_cast<uint64_t>(INT32_MAX)) return Fail(media::paramErr);
      *out = static_cast<int32_t>(end);
      return media::noErr;
    }
    case 'S_PR': {
      // The four characters 'UNKN' stored as a number mark a field that the parse has not filled.
      // The element is then looked up once and its value kept in the header, so the next call is
      // answered without a lookup.
      if (h.pixelRepresentation == static_cast<int32_t>('UNKN')) {
        const DicomTag tag = dicom::tag::PixelRepresentation;
        DicomElementRef found = nullptr;
        if (LocateElement(s, nullptr, &tag, &found) != media::noErr)
          return Fail(media::codecBadDataErr);
        const RecIndex r = RecordOf(s, found);
        // Its number is in the record's cell only when it was loaded as a scalar; other forms are
        // treated as bad data.
        if (r == kNoRecord || s->reader->Rec(r).valueKind != kValueScalar)
          return Fail(media::codecBadDataErr);
        s->reader->Header().pixelRepresentation = static_cast<uint16_t>(s->reader->Rec(r).cell);
      }
      *out = s->reader->Header().pixelRepresentation;
      return media::noErr;
    }
    case 'S_TS': {
      // Three steps, each tried when the one before leaves the index unknown: the header as it
      // stands, the header after a full parse, and the text of (0002,0010) itself. A UID that
      // TransferSyntaxIndex does not know is still answered with noErr, and the value handed out
      // is then 'UNKN', which callers have to check for.
      if (h.transferSyntaxIndex != static_cast<int32_t>('UNKN')) {
        *out = h.transferSyntaxIndex;
        return media::noErr;
      }
      if ((err = EnsureParsed(s)) != media::noErr) return Fail(err);
      if (s->reader->Header().transferSyntaxIndex != static_cast<int32_t>('UNKN')) {
        *out = s->reader->Header().transferSyntaxIndex;
        return media::noErr;
      }
      RecIndex r = kNoRecord;
      if (s->reader->Find(kNoRecord, 0x00020010, &r) != media::noErr) return Fail(kElementNotFound);
      const int32_t index = TransferSyntaxIndex(s->reader->ValueText(r));
      if (index != static_cast<int32_t>('UNKN')) s->reader->Header().transferSyntaxIndex = index;
      *out = index;
      return media::noErr;
    }
    default:
      return Fail(media::paramErr);
  }
}

// Finds an element without loading its value and without remembering the result. LocateElement is
// the variant that does both, so prefer it when the same value is asked for repeatedly.
media::ComponentResult FindElement(DicomParserInstance* s, DicomElementRef parent,
                                   const DicomTag* tag, DicomElementRef* out) {
  if (s == nullptr || tag == nullptr || out == nullptr) return Fail(media::paramErr);
  *out = nullptr;
  media::OSErr err = EnsureParsed(s);
  if (err != media::noErr) return Fail(err);
  RecIndex p = kNoRecord;
  // A null parent leaves p at kNoRecord, which means the top level. A parent that is given but
  // does not resolve is an error and must not slip through as the top level.
  if (parent != nullptr && (p = RecordOf(s, parent)) == kNoRecord) return Fail(kBadElement);
  RecIndex r = kNoRecord;
  // The tag as one number has the group in the upper half: (0028,1201) is 0x00281201.
  err = s->reader->Find(p, (uint32_t{tag->group} << 16) | tag->element, &r);
  if (err != media::noErr) return Fail(err);
  *out = Own(s, r);
  return media::noErr;
}

// The first record of the top-level list, or of the children of `element` (then *parent is its
// record).
media::OSErr ListStart(DicomParserInstance* s, DicomElementRef element, RecIndex* start,
                       RecIndex* parent) {
  // Errors leave this function already recorded by Fail, so the callers return them as they are.
  media::OSErr err = EnsureParsed(s);
  if (err != media::noErr) return Fail(err);
  DicomDataSetReader& rd = *s->reader;
  RecIndex first = rd.FirstTopLevel();
  RecIndex p = kNoRecord;
  if (element != nullptr) {
    if ((p = RecordOf(s, element)) == kNoRecord) return Fail(kBadElement);
    const auto& e = rd.Rec(p);
    // Pixel data at depth 1 is not a sequence, yet it can have children once its frames are laid
    // out. Pixel data nested deeper, such as that of an icon, falls under the ordinary sequence
    // test instead.
    const bool pixel = IsFramePixelTag(e.Tag()) && e.depth == 1;
    if (pixel) {
      // The flag is set as well as the frames laid out, so that a later implicit parse includes
      // them again.
      s->frameFlags |= 1;
      if ((err = rd.LayOutFramesOnDemand()) != media::noErr) return Fail(err);
    } else if (e.vr != kVRSQ && e.vr != kVRItem) {
      return Fail(kNotASequence);
    } else if ((err = rd.EnsureContent(p)) != media::noErr) {
      return Fail(err);
    }
    // Read only now, because the children come into being when the frames are laid out or the
    // sequence's content is loaded.
    first = rd.FirstChild(p);
    if (pixel && first == kNoRecord) return Fail(kNotASequence);
  }
  *start = first;
  *parent = p;
  return media::noErr;
}

// Calls fn(record) for each record of a list in order (a trailing delimiter is not listed); a
// child list learns its parent.
template <typename Fn>
void ForEachListed(DicomDataSetReader& rd, RecIndex first, RecIndex parent, Fn&& fn) {
  // Bounds the walk by the number of records, so a chain of `next` links that runs in a circle
  // still ends.
  size_t guard = rd.RecordCount() + 1;
  for (RecIndex r = first; r != kNoRecord && guard > 0; r = rd.Rec(r).next, --guard) {
    DicomElementRecord& e = rd.Rec(r);
    // A delimiter ends the walk when nothing follows it; one in the middle of a list is passed to
    // fn like another record.
    if ((e.vr == kVRItemDelim || e.vr == kVRSeqDelim) && e.next == kNoRecord) break;
    // EnclosingItem later climbs by these links to find the character set that applies to a text.
    if (parent != kNoRecord) e.parent = parent;
    fn(r);
  }
}

// The references of the top-level elements, or of the children of `element`.
media::OSErr ElementRefs(DicomParserInstance* s, DicomElementRef element,
                         std::vector<DicomElementRef>* refs) {
  RecIndex first = kNoRecord, parent = kNoRecord;
  const media::OSErr err = ListStart(s, element, &first, &parent);
  if (err != media::noErr) return err;
  ForEachListed(*s->reader, first, parent, [&](RecIndex r) { refs->push_back(Own(s, r)); });
  return media::noErr;
}

media::ComponentResult GetElementList(DicomParserInstance* s, DicomElementRef element,
                                      media::Handle* out) {
  if (s == nullptr || out == nullptr) return Fail(media::paramErr);
  *out = nullptr;
  std::vector<DicomElementRef> refs;
  const media::OSErr err = ElementRefs(s, element, &refs);
  if (err != media::noErr) return err;
  return Fail(NewListHandle(refs, out));
}

// The requests that take an element reference do not call EnsureParsed. A reference resolves only
// against the current parse, so when RecordOf succeeds there is a parse to read from.
media::ComponentResult GetElementTag(DicomParserInstance* s, DicomElementRef element,
                                     DicomTag* out) {
  if (s == nullptr || out == nullptr) return Fail(media::paramErr);
  const RecIndex r = RecordOf(s, element);
  if (r == kNoRecord) return Fail(kBadElement);
  out->group = s->reader->Rec(r).group;
  out->element = s->reader->Rec(r).element;
  return media::noErr;
}

media::ComponentResult GetTagInfo(DicomParserInstance* s, const DicomTag* tag, DicomTagInfo* out) {
  if (s == nullptr || tag == nullptr || out == nullptr) return Fail(media::paramErr);
  // The dictionary lookup takes the element before the group, the reverse of how a tag is written.
  // It needs no open data, only the instance's options.
  return Fail(FindDicomDictionaryEntry(tag->element, tag->group, s->options, out));
}

media::ComponentResult GetElementInfo(DicomParserInstance* s, DicomElementRef element,
                                      DicomElementInfo* out) {
  if (s == nullptr || out == nullptr) return Fail(media::paramErr);
  const RecIndex r = RecordOf(s, element);
  if (r == kNoRecord) return Fail(kBadElement);
  // A bulk value's count needs none of its bytes: the largest values of a file (a vendor's raw
  // data, trailing blobs) are not read whole to describe them.
  const auto& rec = s->reader->Rec(r);
  const bool bulk = rec.length != kUndefinedLength && rec.valueKind == kValueNone &&
                    (rec.vr == kVROB || rec.vr == kVROW || rec.vr == kVROF || rec.vr == kVROD ||
                     rec.vr == kVROL || rec.vr == kVROV || rec.vr == kVRUN || rec.vr == kVRUnknown);
  const media::OSErr err = bulk ? media::noErr : s->reader->EnsureContent(r);
  // A value cut off by the end of the file can still be described, so eofErr does not end the
  // request here: the fields are filled first and the error is returned after them.
  if (err != media::noErr && err != media::eofErr) return Fail(err);
  const auto& e = s->reader->Rec(r);
  // An element of length 0 is reported with no values, whatever count its record holds.
  out->valueCount = e.length == 0 ? 0 : static_cast<uint32_t>(e.valueCount);
  out->valueLength = e.length;
  // With kOptionItemsAsPlainVR set, items and delimiters are reported as 'VR  ' instead of by
  // their own codes.
  out->vrCode =
      IsItemOrDelimiter(e.vr) && (s->options & kOptionItemsAsPlainVR) ? 'VR  ' : VRFourCC(e.vr);
  // A position beyond 32 bits is reported as 0xFFFFFFFF, and the final return adds
  // kElementPositionTooNarrow. For a value at 0x100000010 the count, length and VR are still
  // usable; the position has to come from GetElementPosition.
  out->valuePosition = static_cast<uint32_t>(std::min<uint64_t>(e.valuePos, UINT32_MAX));
  if (err == media::eofErr) return Fail(err);
  // Never a cut position: the 64-bit request serves elements past 4 GiB.
  return e.valuePos > UINT32_MAX ? Fail(kElementPositionTooNarrow) : media::noErr;
}

// Copies at most `count` bytes of an element's value and never more than its length. The number
// copied is not reported, so a caller has to know the length, for instance from GetElementInfo.
media::ComponentResult GetElementBytes(DicomParserInstance* s, DicomElementRef element,
                                       int32_t count, void* dest) {
  if (s == nullptr || dest == nullptr) return Fail(media::paramErr);
  const RecIndex r = RecordOf(s, element);
  if (r == kNoRecord) return Fail(kBadElement);
  DicomDataSetReader& rd = *s->reader;
  if (rd.Rec(r).vr == kVRSQ || rd.Rec(r).vr == kVRItem) return Fail(kNotForSequence);
  if (count < 0) return Fail(media::paramErr);
  const uint32_t length = rd.Rec(r).length;
  // With this option the bytes come straight from the source, as the file stores them, without
  // loading the value into the record. An undefined length counts as 0 bytes here, while the
  // ordinary path below refuses it.
  if ((s->options & kOptionBytesFromSource) != 0) {
    const size_t n =
        std::min<uint64_t>(static_cast<uint32_t>(count), length == kUndefinedLength ? 0 : length);
    return Fail(rd.ReadSource(rd.Rec(r).valuePos, n, dest));
  }
  if (length == kUndefinedLength) return Fail(media::paramErr);
  const media::OSErr err = rd.EnsureValue(r);
  if (err != media::noErr) return Fail(err);
  const auto& e = rd.Rec(r);
  size_t n = std::min<uint64_t>(static_cast<uint32_t>(count), length);
  switch (e.valueKind) {
    case kValueScalar:
      // A scalar has been converted to a number in the 4-byte cell, so no more than 4 bytes can be
      // copied, and they are in host order rather than in that of the file.
      std::memcpy(dest, &e.cell, std::min<size_t>(n, 4));
      return media::noErr;
    case kValueBytes:
      if (e.bytesUnread || e.bytes.empty()) return media::noErr;
      // The loaded vector is one byte longer than the value, hence size() - 1; the test for an
      // empty vector above keeps that subtraction from wrapping.
      std::memcpy(dest, e.bytes.data(), std::min(n, e.bytes.size() - 1));
      return media::noErr;
    case kValueChildren:
      return Fail(media::codecConditionErr);
    default:
      // No loaded value is no error when no bytes were asked for or the element has none.
      return n > 0 ? Fail(media::codecBadDataErr) : media::noErr;
  }
}

// The steps every value request shares: a loaded, non-sequence value with value number N.
media::OSErr PrepareRecord(DicomParserInstance* s, RecIndex r, int32_t* valueNumber, bool* empty) {
  DicomDataSetReader& rd = *s->reader;
  auto& e0 = rd.Rec(r);
  // These records hold other records or are markers, so they have no value of their own to number.
  if (e0.vr == kVRSQ || IsItemOrDelimiter(e0.vr) || e0.vr == kVRNativeFrame) return kNotForSequence;
  media::OSErr err = rd.EnsureValue(r);
  if (err != media::noErr) return err;
  const auto& e = rd.Rec(r);
  // Pixel data of defined length may have frame records below it and still be one plain value, so
  // children do not rule it out. With an undefined length it is made of fragments and is refused
  // below.
  const bool nativePixels = IsFramePixelTag(e.Tag()) && e.length != kUndefinedLength;
  if (e.valueKind == kValueChildren && !nativePixels) return kNotForSequence;
  if (e.valueKind == kValueNone && e.length != 0) return media::codecBadDataErr;
  if (*valueNumber == 0) *valueNumber = 1;  // value 0 is taken as the first
  // With 3 values, 0 has become 1 above, 1 to 3 pass, and both -1 and 4 are refused. The callers
  // index with this number and rely on the check; they also see the corrected number, since it is
  // passed by pointer.
  if (*valueNumber < 1 || *valueNumber > e.valueCount) return kBadValueNumber;
  *empty = e.length == 0;
  if (!*empty && e.valueCount < 1) return kNoValues;
  return media::noErr;
}

// Value N of a text value (the whole text when the count is 1), spaces kept. False when the
// text has no value N.
bool TextValue(const DicomElementRecord& e, int32_t n, std::string* out) {
  if (e.valueKind != kValueBytes || e.bytes.empty()) return false;
  std::string_view text(reinterpret_cast<const char*>(e.bytes.data()),
                        std::min<size_t>(e.length, e.bytes.size() - 1));
  // Only a text that counts several values is split. With a count of 1 a backslash is an ordinary
  // character and the text is kept whole.
  if (e.valueCount > 1) {
    size_t start = 0;
    // For value 2 of A\B\C the loop runs once and sets start to 2, just past the first backslash;
    // the next one is found at 3, which leaves B. Too few separators mean that the text has no
    // such value.
    for (int32_t i = 1; i < n; ++i) {
      const size_t bs = text.find('\\', start);
      if (bs == std::string_view::npos) return false;
      start = bs + 1;
    }
    const size_t end = text.find('\\', start);
    text = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  }
  // UIDs are padded to an even length with one NUL, which is not part of the value.
  if (e.vr == kVRUI && !text.empty() && text.back() == '\0') text.remove_suffix(1);
  out->assign(text.data(), text.size());
  return true;
}

// The size of one value of a fixed-size binary VR; 0 stands for a VR that RawValue does not
// handle, and it checks for that before using the size.
size_t BinarySize(int32_t vr) {
  switch (vr) {
    case kVRSS:
    case kVRUS:
      return 2;
    case kVRFL:
    case kVRSL:
    case kVRUL:
    case kVRAT:
      return 4;
    case kVRFD:
      return 8;
    default:
      return 0;
  }
}

// The raw bytes of value N of a binary value, in host order; false when they are not there.
bool RawValue(const DicomDataSetReader& rd, const DicomElementRecord& e, int32_t n, uint8_t* out) {
  // `out` must have room for 8 bytes, the largest size, and n counts from 1; PrepareRecord has
  // checked it against the value count. The count alone does not prove that the bytes are there,
  // so that is tested again below.
  const size_t size = BinarySize(e.vr);
  if (size == 0) return false;
  const bool big = rd.BigEndianValue(e);
  // The cell holds a single value already converted to host order, so no swapping is done. It has
  // 4 bytes: an 8-byte FD cannot come from it, and the function returns false for one.
  if (e.valueKind == kValueScalar && n == 1) {
    if (size == 2) {
      const uint16_t v = static_cast<uint16_t>(e.cell);
      std::memcpy(out, &v, 2);
    } else {
      std::memcpy(out, &e.cell, 4);
    }
    return size <= 4;
  }
  if (e.valueKind != kValueBytes || e.bytes.empty()) return false;
  // Widened to 64 bits before the multiplication so that a large value number cannot overflow.
  // Value 3 of a UL starts at 8 and needs 12 bytes to be available.
  const uint64_t offset = uint64_t(n - 1) * size;
  const size_t available = std::min<size_t>(e.length, e.bytes.size() - 1);
  if (offset + size > available) return false;
  const uint8_t* p = e.bytes.data() + offset;
  if (e.vr == kVRAT) {
    // Group and element, each a 16-bit number in the data set's order.
    for (int half = 0; half < 2; ++half) {
      // An attribute tag is swapped in two halves: big-endian bytes 00 28 12 01 are group 0x0028
      // and element 0x1201. Reversing all four bytes at once would exchange group and element.
      const uint8_t* q = p + 2 * half;
      const uint16_t v = big ? static_cast<uint16_t>((q[0] << 8) | q[1])
                             : static_cast<uint16_t>(q[0] | (q[1] << 8));
      std::memcpy(out + 2 * half, &v, 2);
    }
    return true;
  }
  // Writes the value with its least significant byte first, reversing the bytes of big-endian
  // data.
  for (size_t i = 0; i < size; ++i) out[i] = big ? p[size - 1 - i] : p[i];
  return true;
}

// The item whose data set holds a record (kNoRecord for the top level): the nearest item among
// its parents.
RecIndex EnclosingItem(const DicomDataSetReader& rd, RecIndex r) {
  // The parent of a record may be a sequence, which declares nothing itself, so the climb goes on
  // until an item is met. The guard ends it if the parent links should form a loop.
  RecIndex scope = rd.Rec(r).parent;
  for (size_t guard = rd.RecordCount(); scope != kNoRecord && guard > 0; --guard) {
    if (rd.Rec(scope).vr == kVRItem) return scope;
    scope = rd.Rec(scope).parent;
  }
  return kNoRecord;
}

// The character set of the texts of record r: that of the innermost item around it that
// declares its own Specific Character Set, else the data set's (a DICOMDIR's records each may
// declare theirs); the default repertoire when none does.
dk_CharacterSet CharacterSetOf(DicomParserInstance* s, RecIndex r) {
  // The sets are remembered by record index, which means something else in another parse, so the
  // first text of a new generation empties the map.
  if (s->characterSetsOf != s->generation) {
    s->characterSets.clear();
    s->characterSetsOf = s->generation;
  }
  DicomDataSetReader& rd = *s->reader;
  std::vector<RecIndex> undecided;
  dk_CharacterSet set;
  // Climbs outward one item at a time until a scope is already known or declares (0008,0005). The
  // data set itself, kNoRecord, is tried last.
  for (RecIndex scope = EnclosingItem(rd, r);; scope = EnclosingItem(rd, scope)) {
    const auto known = s->characterSets.find(scope);
    if (known != s->characterSets.end()) {
      set = known->second;
      break;
    }
    undecided.push_back(scope);
    RecIndex element = kNoRecord;
    if (rd.Find(scope, 0x00080005, &element) == media::noErr && element != kNoRecord &&
        rd.EnsureValue(element) == media::noErr && rd.Rec(element).valueKind == kValueBytes &&
        !rd.Rec(element).bytes.empty()) {
      const DicomElementRecord& e = rd.Rec(element);
      set = dk_CharacterSet::FromElementValue(
          std::string_view(reinterpret_cast<const char*>(e.bytes.data()),
                           std::min<size_t>(e.length, e.bytes.size() - 1)));
      break;
    }
    // This has to stop the loop before its step, because EnclosingItem would otherwise be asked
    // for the parent of kNoRecord. The second test bounds the climb by the number of records.
    if (scope == kNoRecord || undecided.size() > rd.RecordCount()) break;
  }
  // Each scope passed on the way gets the same answer. If a text lies two items deep and only the
  // data set declares a set, both items and the data set are stored, and the next text in either
  // item is answered by the first lookup.
  for (const RecIndex scope : undecided) s->characterSets[scope] = set;
  return set;
}

// A text of record r as its data set's character set has it, in UTF-8. Codes, dates, numbers
// and UIDs hold the default repertoire only and stay as stored: a Referenced File ID names a
// file by its bytes.
void DecodeText(DicomParserInstance* s, RecIndex r, std::string* text) {
  const int32_t vr = s->reader->Rec(r).vr;
  // Texts of the other VRs are left byte for byte as they are.
  if (!IsCharacterSetVR(vr)) return;
  // Plain ASCII reads alike in every set: its data set's is not looked for.
  const dk_CharacterSet set = PlainAscii(*text) ? dk_CharacterSet() : CharacterSetOf(s, r);
  *text = set.Decode(*text, vr == kVRPN);
}

// The text of value N of a record as request 0x008 hands it out.
media::OSErr RecordText(DicomParserInstance* s, RecIndex r, int32_t valueNumber, std::string* out) {
  // Turns value N into text in four ways, by VR: stored text, binary number, attribute tag, or
  // nothing for the rest. PrepareRecord has loaded the value by the time the record is read.
  out->clear();
  bool empty = false;
  media::OSErr err = PrepareRecord(s, r, &valueNumber, &empty);
  if (err != media::noErr) return Fail(err);
  // An element of length 0 is a success with an empty text, whereas an empty piece between two
  // separators of a filled element is kEmptyValue.
  if (empty) return media::noErr;
  const DicomDataSetReader& rd = *s->reader;
  const auto& e = rd.Rec(r);
  std::string& text = *out;
  if (IsTextVR(e.vr)) {
    if (!TextValue(e, valueNumber, &text) || text.empty()) return Fail(kEmptyValue);
    // Older files write dates and times with separators. Removing them gives callers one form:
    // 1993.08.22 becomes 19930822 and 10:45:00 becomes 104500.
    if (e.vr == kVRDA) std::erase(text, '.');
    if (e.vr == kVRTM) std::erase(text, ':');
    DecodeText(s, r, &text);
  } else if (IsBinaryNumberVR(e.vr)) {
    uint8_t raw[8];
    // A double does not fit the 4-byte cell, so it has to be present as bytes.
    if (e.vr == kVRFD && e.valueKind != kValueBytes) return Fail(media::codecBadDataErr);
    if (!RawValue(rd, e, valueNumber, raw)) return Fail(media::codecBadDataErr);
    switch (e.vr) {
      case kVRFL: {
        float v;
        std::memcpy(&v, raw, 4);
        // Formatted in the C locale so that the decimal separator is a point whatever the user's
        // settings are, with six decimals: 1.5 becomes 1.500000.
        text = FormatInCLocale("%f", v);
        break;
      }
      case kVRFD: {
        double v;
        std::memcpy(&v, raw, 8);
        text = FormatInCLocale("%f", v);
        break;
      }
      case kVRSL: {
        int32_t v;
        std::memcpy(&v, raw, 4);
        text = std::to_string(v);
        break;
      }
      case kVRUL: {
        uint32_t v;
        std::memcpy(&v, raw, 4);
        text = std::to_string(v);
        break;
      }
      case kVRSS: {
        int16_t v;
        std::memcpy(&v, raw, 2);
        text = std::to_string(v);
        break;
      }
      default: {
        uint16_t v;
        std::memcpy(&v, raw, 2);
        text = std::to_string(v);
        break;
      }
    }
  } else if (e.vr == kVRAT) {
    uint8_t raw[4];
    if (!RawValue(rd, e, valueNumber, raw)) return Fail(media::codecBadDataErr);
    uint16_t g, el;
    std::memcpy(&g, raw, 2);
    std::memcpy(&el, raw + 2, 2);
    char buf[64];
    // For example, a value naming (0028,0010) reads Group: 0x0028, Element: 0x0010.
    std::snprintf(buf, sizeof buf, "Group: 0x%04x, Element: 0x%04x", g, el);
    text = buf;
  }
  // A VR that matches none of the branches also ends here, with the empty text and noErr.
  return media::noErr;
}

media::ComponentResult GetElementText(DicomParserInstance* s, DicomElementRef element,
                                      int32_t valueNumber, media::Handle* out) {
  if (s == nullptr || out == nullptr) return Fail(media::paramErr);
  *out = nullptr;
  const RecIndex r = RecordOf(s, element);
  if (r == kNoRecord) return Fail(kBadElement);
  std::string text;
  const media::OSErr err = RecordText(s, r, valueNumber, &text);
  // RecordText has already recorded its error, so it is returned as it is; only the allocation
  // below still goes through Fail.
  if (err != media::noErr) return err;
  return Fail(NewTextHandle(text, out));
}

media::OSErr RecordValue(DicomParserInstance* s, RecIndex r, int32_t valueNumber, DicomValue* out);

media::ComponentResult GetElementValue(DicomParserInstance* s, DicomElementRef element,
                                       int32_t valueNumber, DicomValue* out) {
  if (s == nullptr) return Fail(media::paramErr);
  if (out == nullptr) return Fail(kNoResultRecord);
  // The result is cleared before the reference is checked, so after a failure the caller finds the
  // kind 'UNKN' and zero bytes instead of an old value or an old handle.
  out->kind = 'UNKN';
  std::memset(&out->value, 0, sizeof out->value);
  const RecIndex r = RecordOf(s, element);
  if (r == kNoRecord) return Fail(kBadElement);
  return RecordValue(s, r, valueNumber, out);
}

// Value N of a record as request 0x009 hands it out; the caller has cleared *out.
media::OSErr RecordValue(DicomParserInstance* s, RecIndex r, int32_t valueNumber, DicomValue* out) {
  bool empty = false;
  media::OSErr err = PrepareRecord(s, r, &valueNumber, &empty);
  if (err != media::noErr) return Fail(err);
  if (empty) {
    // An empty element is a success with a kind of its own, so that it cannot be mistaken for the
    // number 0.
    out->kind = kValueEmpty;
    return media::noErr;
  }
  DicomDataSetReader& rd = *s->reader;
  const auto& e = rd.Rec(r);
  uint8_t raw[8];
  switch (e.vr) {
    case kVRAT:
      if (!RawValue(rd, e, valueNumber, raw)) return Fail(media::codecBadDataErr);
      std::memcpy(&out->value.tag.group, raw, 2);
      std::memcpy(&out->value.tag.element, raw + 2, 2);
      out->kind = kValueAttributeTag;
      return media::noErr;
    case kVRDS:
    case kVRIS: {
      std::string text;
      // A text of nothing but spaces is treated as having no value; converting it would give 0.
      if (!TextValue(e, valueNumber, &text) || text.find_first_not_of(' ') == std::string::npos)
        return Fail(kEmptyValue);
      if (e.vr == kVRDS) {
        // The number is narrowed to a float, so a decimal string with more than about seven
        // significant digits loses the rest. RecordText keeps the digits as stored.
        out->value.fl = static_cast<float>(ReadDecimal(text.c_str()));
        out->kind = kValueFloat32;
      } else {
        // Conversion skips leading spaces and stops at the first character that is not a digit, so
        // padding behind the number does no harm.
        out->value.sl = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
        out->kind = kValueSigned32;
      }
      return media::noErr;
    }
    case kVRFL:
    case kVRFD:
    case kVRSL:
    case kVRSS:
    case kVRUL:
    case kVRUS: {
      if (e.vr == kVRFD && e.valueKind != kValueBytes) return Fail(media::codecBadDataErr);
      if (!RawValue(rd, e, valueNumber, raw)) return Fail(media::codecBadDataErr);
      // Copies just as many bytes as the VR has; the kind set next tells the caller which member
      // of the union to read.
      std::memcpy(out->value.raw, raw, BinarySize(e.vr));
      out->kind = e.vr == kVRFL   ? kValueFloat32
                  : e.vr == kVRFD ? kValueFloat64
                  : e.vr == kVRSL ? kValueSigned32
                  : e.vr == kVRSS ? kValueSS
                  : e.vr == kVRUL ? kValueUnsigned32
                                  : kValueUS;
      return media::noErr;
    }
    case kVROB:
    case kVROW:
    case kVROF: {
      // The value number does not select anything here: the element's data is handed out whole. It
      // is taken from the record when it was loaded, and otherwise read from the source at its
      // recorded position. When neither applies, as for fragments of undefined length, the handle
      // is empty.
      std::vector<uint8_t> bytes;
      if (e.valueKind == kValueBytes && !e.bytesUnread && !e.bytes.empty()) {
        bytes.assign(e.bytes.begin(),
                     e.bytes.begin() + std::min<size_t>(e.length, e.bytes.size() - 1));
      } else if ((e.bytesUnread || e.valueKind == kValueChildren) && e.length != kUndefinedLength) {
        // Pixel data may claim more than the source holds: check before allocating.
        if (e.valuePos > s->dataSize || e.length > s->dataSize - e.valuePos)
          return Fail(media::eofErr);
        bytes.resize(e.length);
        if ((err = rd.ReadSource(e.valuePos, bytes.size(), bytes.data())) != media::noErr)
          return Fail(err);
      }
      // The data is handed out with the least significant byte first, so big-endian words and
      // floats are reversed unit by unit: the OW bytes 12 34 become 34 12. Bytes left over at the
      // end that do not fill a unit stay as they are.
      const size_t unit = e.vr == kVROW ? 2 : e.vr == kVROF ? 4 : 1;
      if (unit > 1 && rd.BigEndianValue(e))
        for (size_t i = 0; i + unit <= bytes.size(); i += unit)
          std::reverse(bytes.begin() + static_cast<long>(i),
                       bytes.begin() + static_cast<long>(i + unit));
      media::Handle h = media::NewHandle(static_cast<media::Size>(bytes.size()));
      if (h == nullptr) return Fail(media::memFullErr);
      if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
      // The handle now belongs to whoever receives the result and must be disposed by them;
      // ReadElementsRequest does so itself.
      out->value.data = h;
      out->kind = e.vr == kVROB ? kValueByteData : e.vr == kVROW ? kValueWordData : kValueFloatData;
      return media::noErr;
    }
    default:
      out->kind = kValueNoKind;
      return Fail(kNotForSequence);
  }
}

// True when a data reference names the data the instance is open on.
bool IsOpenDataRef(const DicomParserInstance* s, void* dataRef, media::FourCC type) {
  if (type != s->dataRefType || s->dataRef == nullptr) return false;
  if (type == kFileSpecDataRef) {
    // The same pointer is accepted at once; otherwise two file specs match when their paths are
    // equal.
    return dataRef == s->dataRef || static_cast<const dk_FileSpec*>(dataRef)->Path() ==
                                        static_cast<const dk_FileSpec*>(s->dataRef)->Path();
  }
  const auto given = static_cast<media::Handle>(dataRef);
  const auto own = static_cast<media::Handle>(s->dataRef);
  // Both handles must have contents before these are compared. Two different handles with the same
  // bytes count as the same data, since the instance keeps a copy of the caller's handle.
  if (*given == nullptr || *own == nullptr) return false;
  const media::Size size = media::GetHandleSize(given);
  return size == media::GetHandleSize(own) &&
         std::memcmp(*given, *own, static_cast<size_t>(size)) == 0;
}

media::ComponentResult IsDicomDataRefRequest(DicomParserInstance* s, void* dataRef,
                                             media::FourCC type, int32_t reserved,
                                             uint8_t* isDicom) {
  // The answer goes into *isDicom and the return value tells only whether the question was well
  // formed: a source that cannot be opened or is empty gives 0 with noErr. The instance may be
  // null, in which case the source is opened for this probe alone.
  if (reserved != 0 || isDicom == nullptr) return Fail(media::paramErr);
  *isDicom = 0;
  if (dataRef == nullptr) return Fail(media::dataNoDataRef);
  if (type == 0) return Fail(kNoDataRefType);
  // Asked about the data it is open on, the instance probes its open source: a folder of
  // thousands of files is then opened once per file, not twice. Its reader reads the bytes,
  // so that the parse that follows finds the start of the file already read.
  std::unique_ptr<DicomByteSource> opened;
  DicomByteSource* source = nullptr;
  DicomDataSetReader* reader = nullptr;
  if (s != nullptr && s->source && IsOpenDataRef(s, dataRef, type)) {
    source = s->source.get();
    // The instance's reader is used only when it is attached to this very source; otherwise the
    // bytes are read from the source directly.
    if (s->reader && s->reader->Reads(source)) reader = s->reader.get();
  } else if (OpenDataRefSource(dataRef, type, &opened) == media::noErr) {
    source = opened.get();
  }
  if (source == nullptr || source->Size() == 0) return media::noErr;
  // "DICM" after the preamble is enough for the probe, whatever follows.
  uint8_t magic[4];
  // The four letters follow a preamble of 128 bytes, so a file shorter than 132 bytes cannot have
  // them and goes to the parse below.
  const media::OSErr read = source->Size() < 132 ? media::eofErr
                            : reader != nullptr  ? reader->ReadSource(128, 4, magic)
                                                 : source->ReadAt(128, 4, magic);
  if (read == media::noErr && std::memcmp(magic, "DICM", 4) == 0) {
    *isDicom = 1;
    return media::noErr;
  }
  // Data without the letters is judged by trial. The probe has a reader of its own, so the records
  // and references of the instance's parse stay untouched.
  DicomDataSetReader probe(source);
  // A parse without error is not enough, as a few stray bytes may look like an element; at least 5
  // elements must have been counted too.
  const media::OSErr err = probe.Parse(kModeProbe, 0);
  *isDicom = err == media::noErr && probe.Header().countedElements >= 5 ? 1 : 0;
  return media::noErr;
}

// The answers of request 0x108 as they are made: answers in one array, texts in one string.
struct ReadAnswers {
  std::vector<DicomReadResult> answers;
  std::string texts;

  // Notes where the texts end now, so it has to run before the answer's own text is appended. The
  // reference it returns is good until the next Add, which may move the array.
  DicomReadResult& Add(uint32_t tag, int32_t valueNumber) {
    DicomReadResult& a = answers.emplace_back();
    a.tag = tag;
    a.valueNumber = valueNumber;
    a.textOffset = static_cast<uint32_t>(texts.size());
    return a;
  }
  // With texts AB already stored, adding CDE gives offset 2 and length 3. The text is copied, so
  // the caller may reuse its buffer at once.
  void AddText(uint32_t tag, int32_t valueNumber, media::OSErr status, std::string_view text) {
    DicomReadResult& a = Add(tag, valueNumber);
    a.status = status;
    a.textLength = static_cast<uint32_t>(text.size());
    texts.append(text);
  }
};

// Values 1 to `values` of a text element, each as request 0x008 gives it, up to the first that
// fails: the value is prepared once and cut in one pass. With `asStored` the values are those
// the text holds, however many the dictionary allows. False (nothing appended) when the
// element is not such a text; the caller then asks value by value.
bool ReadTextValues(DicomParserInstance* s, RecIndex r, int32_t values, bool asStored,
                    ReadAnswers& out) {
  DicomDataSetReader& rd = *s->reader;
  int32_t first = 1;
  bool empty = false;
  // A failure is not recorded here: the caller then asks value by value, and RecordText meets the
  // same failure and reports it.
  if (!IsTextVR(rd.Rec(r).vr) || PrepareRecord(s, r, &first, &empty) != media::noErr || empty)
    return false;
  const DicomElementRecord& e = rd.Rec(r);
  if (e.valueKind != kValueBytes || e.bytes.empty()) return false;
  const std::string_view whole(reinterpret_cast<const char*>(e.bytes.data()),
                               std::min<size_t>(e.length, e.bytes.size() - 1));
  int32_t count = e.valueCount;
  if (asStored) {
    // Counted as the parser counts a text's values: up to the first NUL.
    const std::string_view counted = whole.substr(0, whole.find('\0'));
    // One more than the number of separators: A\B\C holds 3 values. Separators behind a NUL do not
    // count.
    count = 1 + static_cast<int32_t>(std::count(counted.begin(), counted.end(), '\\'));
  }
  size_t start = 0;
  bool more = true;  // a piece starts at `start`
  std::string cleaned;
  for (int32_t v = 1; v <= values; ++v) {
    // The failed value gets an answer of its own and ends the list, so a reader of the results
    // sees where and why it stopped.
    if (v > count) {
      out.AddText(e.Tag(), v, Fail(kBadValueNumber), {});
      return true;
    }
    std::string_view piece;
    if (count > 1) {
      // The record may count more values than the text has pieces. With a count of 3 and the text
      // A\B, values 1 and 2 are A and B, and value 3 is answered with kEmptyValue, as TextValue
      // would have it.
      if (!more) {
        out.AddText(e.Tag(), v, Fail(kEmptyValue), {});
        return true;
      }
      const size_t end = whole.find('\\', start);
      piece =
          whole.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      more = end != std::string_view::npos;
      // The next piece begins behind the separator, so the text is scanned once however many
      // values are read.
      start = more ? end + 1 : whole.size();
    } else {
      piece = whole;
    }
    // From here on each piece is treated as RecordText treats a single value; a change to one of
    // the two belongs in the other as well.
    if (e.vr == kVRUI && !piece.empty() && piece.back() == '\0') piece.remove_suffix(1);
    if (piece.empty()) {
      out.AddText(e.Tag(), v, Fail(kEmptyValue), {});
      return true;
    }
    if (e.vr == kVRDA || e.vr == kVRTM) {
      cleaned.assign(piece);
      std::erase(cleaned, e.vr == kVRDA ? '.' : ':');
      piece = cleaned;
    } else if (IsCharacterSetVR(e.vr) && (e.vr == kVRPN || !PlainAscii(piece))) {
      cleaned.assign(piece);
      DecodeText(s, r, &cleaned);
      piece = cleaned;
    }
    // `piece` may point into `cleaned`, which the next round overwrites; AddText has copied it by
    // then.
    out.AddText(e.Tag(), v, media::noErr, piece);
  }
  return true;
}

// Requests 0x008 and 0x009 for many elements in one request: for each element of the list (in
// list order) whose tag a read names, values 1 to `values` until one fails, each answered as
// those requests answer it.
media::ComponentResult ReadElementsRequest(DicomParserInstance* s, DicomElementRef parent,
                                           const DicomElementRead* reads, uint32_t count,
                                           media::Handle* results) {
  // A null array of reads is accepted with a count of 0 and yields a handle without answers.
  if (s == nullptr || results == nullptr || (reads == nullptr && count > 0))
    return Fail(media::paramErr);
  *results = nullptr;
  RecIndex first = kNoRecord, parentRecord = kNoRecord;
  media::OSErr err = ListStart(s, parent, &first, &parentRecord);
  if (err != media::noErr) return err;
  // Reads in tag order are looked up by halves.
  const DicomElementRead* end = reads + count;
  // The order of the reads decides how they are searched, not what is found: in both ways the
  // first read with a given tag is used and later ones with the same tag are passed over.
  const bool sorted =
      std::is_sorted(reads, end, [](const auto& a, const auto& b) { return a.tag < b.tag; });
  // The elements the reads name: list and reads walked side by side while the tags rise (an
  // element out of order is looked up by halves). The values still to be loaded are then read
  // in one read rather than window by window.
  // The working lists are kept from request to request: a folder's load asks once per file,
  // and fresh lists would cost it allocations of a few kilobytes per file.
  thread_local std::vector<std::pair<RecIndex, const DicomElementRead*>> named;
  // The list outlives the call and still holds pointers into the previous caller's reads, so it
  // must be emptied before use.
  named.clear();
  named.reserve(count);
  uint64_t aheadFrom = UINT64_MAX, aheadTo = 0;
  DicomDataSetReader& rd = *s->reader;
  const DicomElementRead* cursor = reads;
  uint32_t lastTag = 0;
  ForEachListed(rd, first, parentRecord, [&](RecIndex r) {
    const DicomElementRecord& e = rd.Rec(r);
    const uint32_t tag = e.Tag();
    const DicomElementRead* read = nullptr;
    if (sorted) {
      // A tag lower than the one before means that the list is out of order. The cursor, which
      // otherwise just moves forward, is then set anew by a binary search, possibly back.
      if (tag < lastTag)
        cursor = std::lower_bound(reads, end, tag,
                                  [](const DicomElementRead& d, uint32_t t) { return d.tag < t; });
      while (cursor != end && cursor->tag < tag) ++cursor;
      if (cursor != end && cursor->tag == tag) read = cursor;
      // The cursor is not moved past a match, so an element that repeats the same tag finds the
      // same read again.
      lastTag = tag;
    } else {
      read = std::find_if(reads, end, [&](const DicomElementRead& d) { return d.tag == tag; });
      if (read == end) read = nullptr;
    }
    if (read == nullptr) return;
    named.emplace_back(r, read);
    // Counts only values that are still to be loaded and have a known length. Sequences, items and
    // pixel data are left out, so one large element does not stretch the range.
    if (e.valueKind == kValueNone && e.length != kUndefinedLength && e.vr != kVRSQ &&
        !IsItemOrDelimiter(e.vr) && !IsFramePixelTag(tag)) {
      aheadFrom = std::min(aheadFrom, e.valuePos);
      aheadTo = std::max(aheadTo, e.valuePos + e.length);
    }
  });
  // One range covers the values found: values at 100 to 110 and 300 to 316 give 100 to 316, gaps
  // included. With nothing to load, aheadFrom is still the largest number and the read is skipped.
  if (aheadFrom < aheadTo) rd.ReadAhead(aheadFrom, aheadTo);
  thread_local ReadAnswers out;
  // Emptied rather than made anew, which keeps the memory of the last request. Both must be
  // cleared, since the text offsets count from the start of this string.
  out.answers.clear();
  out.texts.clear();
  out.answers.reserve(2 * count);
  out.texts.reserve(32 * count);
  thread_local std::string text;
  for (const auto& [r, read] : named) {
    const uint32_t tag = rd.Rec(r).Tag();
    const bool asStored = read->typed == kReadStoredTexts;
    // The quick way for texts. When it declines, it has added nothing, so the loop below can
    // answer the same element from value 1.
    if ((asStored || (read->typed == kReadTexts && read->values > 1)) &&
        ReadTextValues(s, r, read->values, asStored, out))
      continue;
    for (int32_t v = 1; v <= read->values; ++v) {
      media::OSErr status;
      if (read->typed == kReadValues) {
        // The reference stays valid through RecordValue, which adds no answers; the next Add comes
        // only in the next round.
        DicomReadResult& a = out.Add(tag, v);
        a.value.kind = 'UNKN';
        status = a.status = RecordValue(s, r, v, &a.value);
        // Byte data is not handed out: its kind is enough for a number read.
        if (a.value.kind >= kValueByteData && a.value.kind <= kValueFloatData &&
            a.value.value.data != nullptr) {
          // The handle made by RecordValue is disposed here, as the answers are copied out as
          // plain bytes and nobody would own it.
          media::DisposeHandle(a.value.value.data);
          a.value.value.data = nullptr;
        }
      } else {
        status = RecordText(s, r, v, &text);
        out.AddText(tag, v, status, text);
      }
      // The failed value has been added before the loop ends, so each element's answers finish
      // with its error, if there was one.
      if (status != media::noErr) break;
    }
  }
  // The block is 8 bytes of header, the answers, then the texts. An answer's textOffset counts
  // from the start of the texts, so a reader adds 8 plus the number of answers times their size.
  const size_t textStart = 8 + out.answers.size() * sizeof(DicomReadResult);
  media::Handle h = media::NewHandle(static_cast<media::Size>(textStart + out.texts.size()));
  if (h == nullptr) return Fail(media::memFullErr);
  const uint32_t header[2] = {static_cast<uint32_t>(out.answers.size()), 0};
  std::memcpy(*h, header, sizeof header);
  if (!out.answers.empty())
    std::memcpy(*h + 8, out.answers.data(), out.answers.size() * sizeof(DicomReadResult));
  if (!out.texts.empty()) std::memcpy(*h + textStart, out.texts.data(), out.texts.size());
  *results = h;
  return media::noErr;
}

media::ComponentResult SetOptions(DicomParserInstance* s, uint32_t options) {
  if (s == nullptr) return Fail(media::noCodecErr);
  // Takes effect with the next request that looks at the options; the current parse and its
  // references are kept.
  s->options = options;
  return media::noErr;
}

media::ComponentResult GetOptions(DicomParserInstance* s, uint32_t* options) {
  if (s == nullptr) return Fail(media::noCodecErr);
  if (options == nullptr) return Fail(media::paramErr);
  *options = s->options;
  return media::noErr;
}

// The UL value 1 of a record's child, or an error.
media::OSErr ChildOffset(DicomParserInstance* s, RecIndex parent, uint32_t tag, uint32_t* out,
                         bool* isUL) {
  // Reads one of the offsets that link directory records. With parent kNoRecord the top level is
  // searched. An element that is there but is not a single UL is no error: it gives 0 and *isUL
  // false, and the caller decides what that means.
  DicomDataSetReader& rd = *s->reader;
  RecIndex r = kNoRecord;
  media::OSErr err = rd.Find(parent, tag, &r);
  if (err != media::noErr) return err;
  if ((err = rd.EnsureValue(r)) != media::noErr) return err;
  const auto& e = rd.Rec(r);
  *isUL = e.vr == kVRUL && e.valueKind == kValueScalar;
  *out = *isUL ? e.cell : 0;
  return media::noErr;
}

media::ComponentResult GetDirectoryRecords(DicomParserInstance* s, DicomElementRef record,
                                           media::Handle* out) {
  if (s == nullptr || out == nullptr) return Fail(media::paramErr);
  *out = nullptr;
  media::OSErr err = EnsureParsed(s);
  if (err != media::noErr) return Fail(err);
  DicomDataSetReader& rd = *s->reader;
  RecIndex parent = kNoRecord;
  if (record != nullptr && (parent = RecordOf(s, record)) == kNoRecord) return Fail(kBadElement);
  uint32_t offset = 0;
  bool isUL = false;
  // With no record given, the chain starts at the data set's offset of the first root record
  // (0004,1200); with a record, at that record's offset of its lower level (0004,1420). An offset
  // of 0 means that there are none, which gives an empty list.
  err = ChildOffset(s, parent, parent == kNoRecord ? 0x00041200 : 0x00041420, &offset, &isUL);
  if (err != media::noErr) return Fail(err);
  if (!isUL || offset == 0) return Fail(NewListHandle({}, out));
  // The links are file positions of items, so the items of the directory sequence (0004,1220) are
  // indexed by position once per parse. Later requests follow the chain by lookups instead of
  // walking the sequence.
  if (s->directoryFirst == kNoRecord) {
    RecIndex seq = kNoRecord;
    if ((err = rd.Find(kNoRecord, 0x00041220, &seq)) != media::noErr) return Fail(err);
    if ((err = rd.EnsureContent(seq)) != media::noErr) return Fail(err);
    s->directoryFirst = rd.FirstChild(seq);
    size_t guard = rd.RecordCount() + 1;
    for (RecIndex c = s->directoryFirst; c != kNoRecord && guard > 0; c = rd.Rec(c).next, --guard)
      if (rd.Rec(c).vr == kVRItem) s->directoryItems.emplace(rd.Rec(c).elementPos, c);
  }
  auto it = s->directoryItems.find(offset);
  // A first offset that meets no item gives noErr with *out still null, unlike the empty list
  // above, so callers must test the handle before they use it. A broken link further along the
  // chain is kElementNotFound.
  if (it == s->directoryItems.end()) return media::noErr;
  std::vector<RecIndex> records;
  std::unordered_set<RecIndex> visited;
  RecIndex current = it->second;
  while (true) {
    if (!visited.insert(current).second) return Fail(media::codecBadDataErr);  // the chain loops
    records.push_back(current);
    uint32_t next = 0;
    // Each record names the next one on its level in (0004,1400), and 0 ends the chain. If the
    // first offset is 400 and that item names 900, which names 0, the list is the items at 400 and
    // 900.
    err = ChildOffset(s, current, 0x00041400, &next, &isUL);
    if (err != media::noErr) return Fail(err);
    if (!isUL) return Fail(media::codecBadDataErr);
    if (next == 0) break;
    it = s->directoryItems.find(next);
    if (it == s->directoryItems.end()) return Fail(kElementNotFound);
    current = it->second;
  }
  std::vector<DicomElementRef> refs;
  refs.reserve(records.size());
  // References are made after the whole chain has been followed, so a damaged chain hands out
  // none.
  for (RecIndex r : records) refs.push_back(Own(s, r));
  return Fail(NewListHandle(refs, out));
}

// The reference handed out is the instance's own, not a copy: the caller must not dispose it, and
// it ends with the next open or when the instance closes.
media::ComponentResult GetDataRef(DicomParserInstance* s, void** dataRef, media::FourCC* type) {
  if (s == nullptr || dataRef == nullptr || type == nullptr) return Fail(media::paramErr);
  *dataRef = s->dataRef;
  *type = s->dataRefType;
  if (s->dataRef == nullptr) {
    *type = 0;
    return Fail(media::dataNoDataRef);
  }
  return media::noErr;
}

media::ComponentResult GetFrameCount(DicomParserInstance* s, uint32_t options, uint32_t* count) {
  if (s == nullptr || count == nullptr) return Fail(media::paramErr);
  *count = 0;
  // Bit 0 of the options asks for the number of frames the data set declares, which needs no
  // layout. Without it the frames present are counted, so they have to be laid out first.
  if ((options & 1) == 0) s->frameFlags |= 1;
  const media::OSErr err = EnsureParsed(s);
  if (err != media::noErr) return Fail(err);
  if (IsDicomDir(s)) return media::noErr;
  const DicomParseHeader& h = s->reader->Header();
  *count = (options & 1) != 0 ? h.declaredFrames : h.framesPresent;
  // The larger of the two numbers is given, so this option can raise the count but not lower it.
  if ((options & kFrameCountInFile) != 0) *count = std::max(*count, h.framesInFile);
  return media::noErr;
}

media::ComponentResult ParseRequest(DicomParserInstance* s, DicomParseResult* result, int32_t mode,
                                    int32_t reserved) {
  if (s == nullptr || result == nullptr) return Fail(media::paramErr);
  if (!s->source) return Fail(media::dataNoDataRef);
  // Unlike the implicit parse, this one runs even when a list already exists, and the references
  // handed out before it become stale.
  DropParse(s);
  if (!s->reader) s->reader = TakeReader(s->source.get());
  const media::OSErr err = s->reader->Parse(mode, s->frameFlags);
  s->hasHeader = true;
  // Filled in before the error is returned, so a caller may look at what a failed parse left. The
  // header pointer leads into the reader and follows it: a later parse changes what it points to.
  result->firstElement = Own(s, s->reader->FirstTopLevel());
  result->header = &s->reader->Header();
  return Fail(err);
}

media::ComponentResult SetOption2(DicomParserInstance* s, int32_t value) {
  if (s == nullptr) return Fail(media::noCodecErr);
  s->option2 = value;
  return media::noErr;
}

media::ComponentResult GetOption2(DicomParserInstance* s, int32_t* value) {
  if (s == nullptr) return Fail(media::noCodecErr);
  if (value == nullptr) return Fail(media::paramErr);
  *value = s->option2;
  return media::noErr;
}

media::ComponentResult LocateElement(DicomParserInstance* s, DicomElementRef parent,
                                     const DicomTag* tag, DicomElementRef* out) {
  if (s == nullptr || tag == nullptr || out == nullptr) return Fail(media::paramErr);
  *out = nullptr;
  media::OSErr err = EnsureParsed(s);
  if (err != media::noErr) return Fail(err);
  RecIndex p = kNoRecord;
  if (parent != nullptr && (p = RecordOf(s, parent)) == kNoRecord) return Fail(kBadElement);
  const uint32_t t = (uint32_t{tag->group} << 16) | tag->element;
  // The index is raised by one before it takes the upper half: tag (0010,0010) under record 4 has
  // the key 0x0000000500100010. The parent must be part of the key because the same tag can occur
  // in many items.
  const uint64_t key = (uint64_t(p + 1) << 32) | t;
  RecIndex r = kNoRecord;
  if (auto it = s->located.find(key); it != s->located.end()) {
    r = it->second;
  } else {
    err = s->reader->Find(p, t, &r);
    if (err == kElementNotFound) return Fail(kElementNotFound);
    if (err != media::noErr) return Fail(err);
    // Only elements that were found are remembered; a missing one is searched for again at the
    // next request.
    s->located.emplace(key, r);
  }
  // Runs for remembered records as well, since finding a record does not mean that its value is
  // loaded.
  err = s->reader->EnsureValue(r);
  if (err != media::noErr) return Fail(err);
  *out = Own(s, r);
  return media::noErr;
}

media::ComponentResult GetElementOffset(DicomParserInstance* s, DicomElementRef element,
                                        uint32_t* position) {
  if (s == nullptr || position == nullptr) return Fail(media::paramErr);
  const RecIndex r = RecordOf(s, element);
  if (r == kNoRecord) return Fail(kBadElement);
  const uint64_t at = s->reader->Rec(r).elementPos;
  // Refused rather than cut, as a shortened offset would point at other data; GetElementPosition
  // gives the full 64 bits. The offset is that of the element itself, not of its value.
  if (at > UINT32_MAX) return Fail(kElementPositionTooNarrow);
  *position = static_cast<uint32_t>(at);
  return media::noErr;
}

media::ComponentResult GetElementPosition(DicomParserInstance* s, DicomElementRef element,
                                          DicomElementPosition* position) {
  if (s == nullptr || position == nullptr) return Fail(media::paramErr);
  const RecIndex r = RecordOf(s, element);
  if (r == kNoRecord) return Fail(kBadElement);
  position->element = s->reader->Rec(r).elementPos;
  position->value = s->reader->Rec(r).valuePos;
  return media::noErr;
}

media::ComponentResult GetFrameTable(DicomParserInstance* s, media::Handle* table) {
  if (s == nullptr || table == nullptr) return Fail(media::paramErr);
  // This request wants an empty slot from its caller and refuses to overwrite a handle that may
  // still be in use.
  if (*table != nullptr) return Fail(kOutputNotNull);
  s->frameFlags |= 1;
  media::OSErr err = EnsureParsed(s);
  if (err != media::noErr) return Fail(err);
  std::vector<FrameTableEntry> entries;
  if (!IsDicomDir(s)) {
    // The arrays run in parallel, one place per frame, and each index i below becomes one table
    // entry.
    if ((err = s->reader->BuildFrameArrays()) != media::noErr) return Fail(err);
    const FrameArrays& f = s->reader->Frames();
    for (size_t i = 0; i < f.position.size(); ++i) {
      // Never a cut position: the 64-bit request serves such files.
      if (f.position[i] > UINT32_MAX || f.size[i] > UINT32_MAX) return Fail(kFrameTableTooNarrow);
      entries.push_back({static_cast<uint32_t>(f.position[i]), static_cast<uint32_t>(f.size[i]),
                         f.fragments[i], f.firstFragmentSize[i]});
    }
  }
  // Laid out like the element list, a 32-bit count and then the entries, so a directory file gives
  // 4 bytes with count 0.
  const media::Size size = 4 + static_cast<media::Size>(entries.size() * sizeof(FrameTableEntry));
  media::Handle h = media::NewHandle(size);
  if (h == nullptr) return Fail(media::memFullErr);
  const uint32_t count = static_cast<uint32_t>(entries.size());
  std::memcpy(*h, &count, 4);
  if (!entries.empty())
    std::memcpy(*h + 4, entries.data(), entries.size() * sizeof(FrameTableEntry));
  *table = h;
  return media::noErr;
}

media::ComponentResult GetFrameLocation(DicomParserInstance* s, int32_t frameNumber,
                                        FrameLocation* location, uint32_t* count) {
  if (s == nullptr || location == nullptr) return Fail(media::paramErr);
  *location = FrameLocation{};
  if (count != nullptr) *count = 0;
  s->frameFlags |= 1;
  media::OSErr err = EnsureParsed(s);
  if (err != media::noErr) return Fail(err);
  if (IsDicomDir(s)) return Fail(media::codecConditionErr);
  if ((err = s->reader->BuildFrameArrays()) != media::noErr) return Fail(err);
  const FrameArrays& f = s->reader->Frames();
  // Set before the frame number is checked, so a caller that asks for a frame out of range still
  // learns how many there are.
  if (count != nullptr) *count = static_cast<uint32_t>(f.position.size());
  // Frames are numbered from 1: with 10 frames, 1 to 10 are accepted and become places 0 to 9.
  // Testing for less than 1 first keeps the cast from turning a negative number into a huge one.
  if (frameNumber < 1 || static_cast<size_t>(frameNumber) > f.position.size())
    return Fail(media::codecConditionErr);
  const size_t i = static_cast<size_t>(frameNumber - 1);
  *location = {f.position[i], f.size[i], f.fragments[i], f.firstFragmentSize[i]};
  return media::noErr;
}

media::ComponentResult ReadSourceRequest(DicomParserInstance* s, void* dest, uint64_t position,
                                         uint64_t count) {
  // Starts no parse of its own: some earlier request must have parsed at least the header, else
  // paramErr.
  if (s == nullptr || dest == nullptr || !s->reader || !s->hasHeader) return Fail(media::paramErr);
  // Matters where size_t is narrower than 64 bits; without it the cast below would read fewer
  // bytes than asked for and report success.
  if (count > SIZE_MAX) return Fail(media::paramErr);
  return Fail(s->reader->ReadSource(position, static_cast<size_t>(count), dest));
}

// ---------------------------------------------------------------------------------------------
// The requests as the instance answers them

media::ComponentResult DicomParserInstance::DicomParserOpen(void* dataRef, media::FourCC type) {
  return OpenRequest(this, dataRef, type);
}
media::ComponentResult DicomParserInstance::DicomParserGetFileInfo(media::FourCC code,
                                                                   int32_t* value) {
  return GetFileInfo(this, code, value);
}
media::ComponentResult DicomParserInstance::DicomParserFindElement(DicomElementRef parent,
                                                                   const DicomTag* tag,
                                                                   DicomElementRef* element) {
  return FindElement(this, parent, tag, element);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementList(DicomElementRef element,
                                                                      media::Handle* list) {
  return GetElementList(this, element, list);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementTag(DicomElementRef element,
                                                                     DicomTag* tag) {
  return GetElementTag(this, element, tag);
}
media::ComponentResult DicomParserInstance::DicomParserGetTagInfo(const DicomTag* tag,
                                                                  DicomTagInfo* info) {
  return GetTagInfo(this, tag, info);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementInfo(DicomElementRef element,
                                                                      DicomElementInfo* info) {
  return GetElementInfo(this, element, info);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementBytes(DicomElementRef element,
                                                                       int32_t count,
                                                                       void* destination) {
  return GetElementBytes(this, element, count, destination);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementText(DicomElementRef element,
                                                                      int32_t valueNumber,
                                                                      media::Handle* text) {
  return GetElementText(this, element, valueNumber, text);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementValue(DicomElementRef element,
                                                                       int32_t valueNumber,
                                                                       DicomValue* value) {
  return GetElementValue(this, element, valueNumber, value);
}
media::ComponentResult DicomParserInstance::DicomParserIsDicomDataRef(void* dataRef,
                                                                      media::FourCC type,
                                                                      int32_t reserved,
                                                                      uint8_t* isDicom) {
  return IsDicomDataRefRequest(this, dataRef, type, reserved, isDicom);
}
media::ComponentResult DicomParserInstance::DicomParserSetOptions(uint32_t options) {
  return SetOptions(this, options);
}
media::ComponentResult DicomParserInstance::DicomParserGetOptions(uint32_t* options) {
  return GetOptions(this, options);
}
media::ComponentResult DicomParserInstance::DicomParserGetDirectoryRecords(DicomElementRef record,
                                                                           media::Handle* list) {
  return GetDirectoryRecords(this, record, list);
}
media::ComponentResult DicomParserInstance::DicomParserGetDataRef(void** dataRef,
                                                                  media::FourCC* type) {
  return GetDataRef(this, dataRef, type);
}
media::ComponentResult DicomParserInstance::DicomParserGetFrameCount(uint32_t options,
                                                                     uint32_t* count) {
  return GetFrameCount(this, options, count);
}
media::ComponentResult DicomParserInstance::DicomParserParse(DicomParseResult* result, int32_t mode,
                                                             int32_t reserved) {
  return ParseRequest(this, result, mode, reserved);
}
media::ComponentResult DicomParserInstance::DicomParserSetOption2(int32_t value) {
  return SetOption2(this, value);
}
media::ComponentResult DicomParserInstance::DicomParserGetOption2(int32_t* value) {
  return GetOption2(this, value);
}
media::ComponentResult DicomParserInstance::DicomParserLocateElement(DicomElementRef parent,
                                                                     const DicomTag* tag,
                                                                     DicomElementRef* element) {
  return LocateElement(this, parent, tag, element);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementOffset(DicomElementRef element,
                                                                        uint32_t* position) {
  return GetElementOffset(this, element, position);
}
media::ComponentResult DicomParserInstance::DicomParserGetFrameTable(media::Handle* table) {
  return GetFrameTable(this, table);
}
media::ComponentResult DicomParserInstance::DicomParserReadSource(void* destination,
                                                                  uint64_t position,
                                                                  uint64_t count) {
  return ReadSourceRequest(this, destination, position, count);
}
media::ComponentResult DicomParserInstance::DicomParserReadElements(DicomElementRef parent,
                                                                    const DicomElementRead* reads,
                                                                    uint32_t count,
                                                                    media::Handle* results) {
  return ReadElementsRequest(this, parent, reads, count, results);
}
media::ComponentResult DicomParserInstance::DicomParserGetFrameLocation(int32_t frameNumber,
                                                                        FrameLocation* location,
                                                                        uint32_t* count) {
  return GetFrameLocation(this, frameNumber, location, count);
}
media::ComponentResult DicomParserInstance::DicomParserGetElementPosition(
    DicomElementRef element, DicomElementPosition* position) {
  return GetElementPosition(this, element, position);
}
media::ComponentResult DicomParserInstance::DicomParserGetSourceIdentity(SourceIdentity* identity) {
  if (identity == nullptr) return Fail(media::paramErr);
  *identity = SourceIdentity{};
  // The identity comes from the source, so this works as soon as data is open, before a parse.
  if (!source) return Fail(media::dataNoDataRef);
  return source->Identity(identity) ? media::noErr : Fail(media::paramErr);
}

}  // namespace

// The entry point for requests that come as parameter blocks. Opening, closing and the other
// standard requests are left to StandardComponentRequest, which uses the traits; what it does not
// handle goes on to the instance.
media::ComponentResult DicomParserDispatch(const media::ComponentParameters& params,
                                           void* storage) {
  static const media::ComponentEntryTraits<DicomParserInstance> traits = {
      .version = static_cast<int32_t>(kParserVersion),
      .noMemory = media::paramErr,
      // The typed calls of dk_DicomParserCalls.h reach the instance's methods directly.
      .opened =
          [](DicomParserInstance* s) {
            // Registers the instance under its own component handle, and Closing takes it back.
            return media::SetComponentInstanceInterface<DicomParserRequests>(s->self, s);
          },
      .closing = Closing,
      .canDo = [](const DicomParserInstance*, int16_t what) { return IsDicomParserRequest(what); }};
  bool handled = false;
  const media::ComponentResult standard =
      media::StandardComponentRequest(traits, params, storage, &handled);
  // When the standard part has dealt with a request, its result is final, errors included.
  if (handled) return standard;
  // Tested before the storage, so an unknown request is answered with badComponentSelector even
  // when there is no instance.
  if (!IsDicomParserRequest(params.what)) return media::badComponentSelector;
  auto* s = static_cast<DicomParserInstance*>(storage);
  if (s == nullptr) return media::paramErr;
  return DispatchDicomParserRequest(*s, params);
}

}  // namespace dicom
