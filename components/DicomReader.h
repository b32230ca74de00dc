#pragma once
// The DICOM data-set reader: turns the bytes of one source into a tree of element records, in
// one of five modes (probe, full, headers only, filtered, locate), with values read on demand
// and the pixel data laid out as frames.
//
// Records live in the reader and are addressed by index; links are indices, so a hostile file
// cannot make the reader follow a dangling pointer. Every length, count and offset taken from
// the source is checked against the data size before it is used.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/DicomByteSource.h"
#include "components/DicomVR.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "media/ByteOrder.h"
#include "media/MediaTypes.h"

namespace dicom {

using RecIndex = int32_t;
constexpr RecIndex kNoRecord = -1;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

// The elements that hold a data set's frames: Pixel Data, and the Float and Double Float Pixel
// Data of parametric maps (always native).
constexpr bool IsFramePixelTag(uint32_t tag) {
  return tag == 0x7FE00010 || tag == 0x7FE00008 || tag == 0x7FE00009;
}

enum ParseMode : int32_t {
  kModeProbe = 0,
  kModeFull = 1,
  kModeHeaders = 2,
  kModeFiltered = 3,
  kModeLocate = 4
};

enum ValueKind : uint8_t { kValueNone = 0, kValueScalar = 1, kValueChildren = 2, kValueBytes = 3 };

struct DicomElementRecord {
  uint32_t signature = 'DELM';
  const void* owner = nullptr;  // the parser instance that handed it out
  uint16_t group = 0;
  uint16_t element = 0;
  int32_t vr = kVRUnknown;
  uint32_t length = 0;
  int32_t valueCount = -1;
  int32_t dictIndex = -1;
  uint64_t elementPos = 0;
  uint64_t valuePos = 0;
  uint8_t countSource = 2;  // 1 from the length, 2 from the text
  uint8_t valueKind = kValueNone;
  bool bytesUnread = false;  // pixel data marked as a buffer without reading
  // A fragment's first two value bytes, when they were read with its header.
  bool leadRead = false;
  uint8_t lead[2] = {0, 0};
  int16_t depth = 1;
  uint32_t cell = 0;  // kValueScalar, in host order
  RecIndex firstChild = kNoRecord;
  std::vector<uint8_t> bytes;  // kValueBytes: the raw value and a NUL
  RecIndex parent = kNoRecord;
  RecIndex prev = kNoRecord;
  RecIndex next = kNoRecord;

  uint32_t Tag() const { return (uint32_t{group} << 16) | element; }
};

struct DicomParseHeader {
  uint32_t signature = 'DEHD';
  bool pixelDataSeen = false;
  int32_t byteOrder = 'UNKN';  // 0 little, 1 big
  int32_t sopClassKind = 'UNKN';
  uint32_t declaredFrames = 0;
  uint32_t framesPresent = 0;
  // The frames the data holds when they are more than the program keeps records for
  // (MostFramesOfOneFile), which are then all it lays out and declares; else 0.
  uint32_t framesInFile = 0;
  uint16_t rows = 0, columns = 0;
  uint16_t bitsEffective = 8, bitsAsRead = 8;
  uint16_t samplesPerPixel = 1;
  uint32_t pixelDataLength = 0;
  uint64_t offsetTablePos = 0;
  uint64_t pixelDataPos = 0;
  int32_t countedElements = 0;
  int32_t pixelRepresentation = 'UNKN';
  int32_t vrEncoding = 'UNKN';  // 1 explicit, 0 implicit
  uint64_t dataSize = 0;
  int32_t mode = kModeHeaders;
  uint64_t firstElementPos = 0;
  uint64_t resumePos = 0;
  uint32_t lastSequenceTag = 0;
  // DICOMDIR links followed in the filtered mode.
  uint64_t pendingJump = 0;
  uint32_t nextPatient = 0, nextStudy = 0, nextSeries = 0, nextImage = 0;
  bool seriesSkip = false;
  bool locatingInPixelData = false;
  int32_t pixelDataKind = 0;  // 1 native, 2 encapsulated
  uint32_t targetTag = 0;
  int32_t transferSyntaxIndex = 'UNKN';
  const dicom::TransferSyntax* syntax = nullptr;  // null until a known one is read
  uint32_t mismatchFlags = 0;
  int32_t otValue = 'UNKN';  // 'S_OT'
  int32_t pdValue = 'UNKN';  // 'S_PD'
  RecIndex firstFrame = kNoRecord;
  uint32_t optionFlags = 0;  // bit 0: lay out encapsulated frames now
  RecIndex pixelData = kNoRecord;
  bool deflated = false;
  bool ybr422 = false;
  // Where the top-level walk ended: the data set's end, or the first byte it could not read as
  // an element (after the pixel data: zeros or noise, or the end of trailing padding).
  uint64_t parsedEnd = 0;
  // Why the walk past the pixel data ended before the data's end: 0 when it met bytes that are
  // no element, else the error of the element it dropped there (a length beyond the data).
  int32_t trailerError = 0;
};

// Per-frame arrays behind the frame table.
struct FrameArrays {
  bool built = false;
  std::vector<uint64_t> position, size;
  std::vector<uint32_t> fragments, firstFragmentSize;
};

// What the records of one data set's elements and items may take (each record counts its own
// size): a few megabytes deflated may hold millions of empty elements, each of which would
// cost a record a dozen times its bytes. A data set beyond it is refused (kDataSetTooLargeErr)
// before its records outgrow it; the frames' records have bounds of their own.
constexpr uint64_t kDataSetRecordBudget = uint64_t{128} << 20;
// Nesting of sequences a real file never reaches: a data set nested deeper is refused
// (kNestedTooDeepErr).
constexpr int kMostNestingLevels = 64;
uint64_t DataSetRecordBudget();
// Tests: another budget (0 restores kDataSetRecordBudget).
void SetDataSetRecordBudgetForTesting(uint64_t bytes);

// The transfer syntax index of a UID (trailing spaces and NULs ignored), or 'UNKN'.
int32_t TransferSyntaxIndex(std::string_view uid);
bool IsQuickParseTag(uint16_t group, uint16_t element);

class DicomDataSetReader {
 public:
  // The source is borrowed and must outlive the reader.
  explicit DicomDataSetReader(DicomByteSource* source);

  // Drops the parse and reads another source from now on; the reader's buffers are kept, so
  // that one reader serves file after file without allocating its working memory again.
  void SetSource(DicomByteSource* source);
  // Drops the parse (records, header, frames) and keeps the buffers.
  void Clear();

  // Drops everything and parses in `mode`. With headerOnly, stops after the preamble, meta group
  // and encoding decision (no top-level list).
  [[nodiscard]] media::OSErr Parse(int32_t mode, uint32_t optionFlags, bool headerOnly = false,
                                   uint32_t targetTag = 0);

  // Reads the children (or frames) of an element that were skipped, else its value.
  [[nodiscard]] media::OSErr EnsureContent(RecIndex r);
  // Loads a skipped value of a non-sequence element (no-op when loaded).
  [[nodiscard]] media::OSErr EnsureValue(RecIndex r);
  // Lays out encapsulated frames now (option bit 0) when none are laid out yet.
  [[nodiscard]] media::OSErr LayOutFramesOnDemand();
  [[nodiscard]] media::OSErr BuildFrameArrays();
  const FrameArrays& Frames() const { return frames_; }

  // Reads n bytes at a position through the buffered reader.
  [[nodiscard]] media::OSErr ReadSource(uint64_t position, size_t n, void* dest);
  // Whether the reader reads `source` itself (not an inflated copy of it).
  bool Reads(const DicomByteSource* source) const { return source_ == source; }
  // Reads the bytes from `from` up to `to` in one read (up to 64 KiB, nothing for a larger
  // span), so that values loaded among them next need no read of their own.
  void ReadAhead(uint64_t from, uint64_t to);

  DicomParseHeader& Header() { return header_; }
  const DicomParseHeader& Header() const { return header_; }
  RecIndex FirstTopLevel() const { return first_; }
  bool HasList() const { return listRead_; }
  size_t RecordCount() const { return recordCount_; }
  DicomElementRecord& Rec(RecIndex r) {
    const auto i = static_cast<size_t>(r);
    return chunks_[i / kChunkRecords][i % kChunkRecords];
  }
  const DicomElementRecord& Rec(RecIndex r) const {
    const auto i = static_cast<size_t>(r);
    return chunks_[i / kChunkRecords][i % kChunkRecords];
  }
  bool Valid(RecIndex r) const { return r >= 0 && static_cast<size_t>(r) < recordCount_; }
  // The children of a sequence, item or pixel data element (kNoRecord when none).
  RecIndex FirstChild(RecIndex r) const;
  // True byte order of an element's value: group 0002 is always little endian.
  bool BigEndianValue(const DicomElementRecord& e) const {
    return e.group != 0x0002 && header_.byteOrder == 1;
  }
  // Finds the first element with a tag among the top-level elements (parent kNoRecord) or
  // the children of parent, loading them when needed.
  [[nodiscard]] media::OSErr Find(RecIndex parent, uint32_t tag, RecIndex* out);
  // The text of value 1 of an element (loaded when needed), without leading and trailing spaces
  // and trailing NULs: a view of the loaded value, valid while the parse lives.
  std::string_view ValueText(RecIndex r);

 private:
  struct Stop {
    bool end = false;     // stop reading this list without error
    bool accept = false;  // the probe has seen enough
  };

  // A page: the headers of an ordinary image file (a hundred elements or so) come in one read,
  // and the values read after them are found there too.
  static constexpr size_t kReadWindow = 4096;
  static constexpr size_t kChunkRecords = 64;

  void Reset();
  [[nodiscard]] media::OSErr ParseDataSet(int32_t mode, uint32_t optionFlags, bool headerOnly,
                                          uint32_t targetTag);
  void GiveBackRecordRoom();
  // Drops the records from index `count` on.
  void DropRecordsFrom(size_t count);
  // Reads n bytes at pos and advances it: from the read window when it holds them, else through
  // ReadRefill. Past the data: eofErr with pos at the data size + 1.
  [[nodiscard]] media::OSErr Read(uint64_t& pos, size_t n, void* dest) {
    if (pos >= windowPos_ && pos - windowPos_ <= windowLen_ &&
        n <= windowLen_ - (pos - windowPos_)) {
      std::memcpy(dest, window_.data() + (pos - windowPos_), n);
      pos += n;
      return media::noErr;
    }
    return ReadRefill(pos, n, dest);
  }
  [[nodiscard]] media::OSErr ReadRefill(uint64_t& pos, size_t n, void* dest);
  // As Read, for a walk that jumps far ahead after these bytes (the headers of large
  // fragments): bytes outside the window are read alone, without refilling it.
  [[nodiscard]] media::OSErr ReadSparse(uint64_t& pos, size_t n, void* dest);
  static uint16_t U16(const uint8_t* p, bool big) { return media::Get16(p, big); }
  static uint32_t U32(const uint8_t* p, bool big) { return media::Get32(p, big); }
  // Moves `pos` from an item of encapsulated pixel data past the sequence delimiter after its
  // fragments, reading their headers only; false when the bytes there are no fragments ending
  // in one.
  bool SkipFragments(uint64_t& pos);
  // Where the top-level pixel data ends without reading its frames; false when nothing can
  // follow it (native data of undefined length, fragments without an end).
  bool EndOfPixelData(RecIndex pixel, uint64_t* end);
  // Reads one element after the pixel data and appends it to the top level; false when the
  // walk ends there (the element is then dropped).
  bool ReadTrailingElement(uint64_t& pos, RecIndex* last, uint32_t* lastTag);
  [[nodiscard]] media::OSErr ReadPreambleAndMeta(uint64_t& pos);
  [[nodiscard]] media::OSErr ReadMetaPass(uint64_t& pos, bool explicitVR, RecIndex* first,
                                          RecIndex* last);
  [[nodiscard]] media::OSErr DecideEncoding(uint64_t pos);
  [[nodiscard]] media::OSErr MaybeInflate(uint64_t pos);
  [[nodiscard]] media::OSErr ReadElement(uint64_t& pos, int depth, RecIndex parent, bool meta,
                                         bool metaExplicit, RecIndex* made, Stop* stop);
  [[nodiscard]] media::OSErr ReadElementHeader(bool explicitVR, bool big, uint64_t& pos,
                                               uint16_t group, uint16_t element, bool inDictionary,
                                               size_t dictIndex, int32_t* vr, uint32_t* length);
  void SkipDecision(int32_t vr, uint16_t group, uint16_t element, uint64_t valuePos,
                    uint32_t length, int depth, bool explicitVR, bool big, bool* skip,
                    uint64_t* skipLength);
  [[nodiscard]] media::OSErr ReadNested(RecIndex parent, uint64_t start, uint32_t length, int depth,
                                        uint64_t* endPos, RecIndex* first);
  bool ReadFragmentItem(uint64_t& pos, RecIndex parent, bool* far, RecIndex* made);
  [[nodiscard]] media::OSErr ReadElementContent(RecIndex r, uint64_t& pos);
  [[nodiscard]] media::OSErr LoadElementValue(RecIndex r);
  [[nodiscard]] media::OSErr ComputeValueCount(RecIndex r);
  [[nodiscard]] media::OSErr ApplySpecialRules(RecIndex r);
  void FollowDirectoryLinks(RecIndex r);
  RecIndex NewRecord();
  // Counts a record of an element or item against the data set's budget; false when the
  // budget holds no more.
  bool TakeElementRecord();
  void Append(RecIndex r, RecIndex parent, RecIndex* first, RecIndex* last);

  uint64_t MostEncapsulatedFrames(uint64_t room, uint32_t tableLength) const;
  [[nodiscard]] media::OSErr LayOutPixelFrames(RecIndex pixel, bool lazy);
  [[nodiscard]] media::OSErr FramesFromOffsetTable(RecIndex offsetTable, uint32_t tableLength,
                                                   RecIndex* last);
  [[nodiscard]] media::OSErr GroupFragmentsIntoFrames(RecIndex firstFragment, bool ranOut,
                                                      uint32_t* count);

  DicomByteSource* source_;
  std::unique_ptr<DicomByteSource> inflated_;
  DicomByteSource* original_ = nullptr;
  // Where the inflated data set starts in the original, and why its inflation was refused.
  uint64_t inflateFrom_ = 0;
  media::OSErr inflateRefusal_ = media::noErr;
  DicomParseHeader header_;
  // Records in chunks that never move, so that a record stays where it is while others are
  // made; the chunks are kept from parse to parse.
  std::vector<std::unique_ptr<DicomElementRecord[]>> chunks_;
  size_t recordCount_ = 0;
  // The records of elements and items this parse made, and how many the budget allows.
  size_t elementRecords_ = 0;
  size_t elementRecordLimit_ = 0;
  uint64_t elementsRead_ = 0;  // skipped ones too: every 65536th asks for a signal
  RecIndex first_ = kNoRecord;
  bool listRead_ = false;
  bool encapsulatedDone_ = false;
  // Where encapsulated pixel data ends, when its fragments were read; 0 otherwise.
  uint64_t pixelDataEnd_ = 0;
  bool inTrailer_ = false;  // reading past the pixel data
  FrameArrays frames_;
  // The read window.
  std::vector<uint8_t> window_;
  uint64_t windowPos_ = 0;
  size_t windowLen_ = 0;
};

}  // namespace dicom
