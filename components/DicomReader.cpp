/*
 * Parses a DICOM byte stream into a flat pool of element records, linked by index into a tree, and
 * works out where each pixel data frame lies. A parse reads the meta group, inflates the rest if
 * the transfer syntax says so, settles byte order and VR encoding, then walks the top-level
 * elements. ReadElement and ReadNested call each other through ReadElementContent for sequences.
 * Along the way ApplySpecialRules copies certain values into header_, which later elements and the
 * frame layout depend on, so elements must be read in stream order. Frame layout may be put off
 * until LayOutFramesOnDemand, and BuildFrameArrays then flattens the frame records into arrays.
 */
#include "components/DicomReader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/zut_ErrorCodes.h"
#include "components/DicomDictionary.h"
#include "components/DicomInflatedSource.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "sys/TerminationSignals.h"

namespace dicom {

namespace {

// That is 1,048,576. LayOutPixelFrames takes the smallest of this, the frame count it found and
// MostFramesOfOneFile().
constexpr uint64_t kMaxNativeFrames = 1u << 20;  // records laid out for native data
// Tags are compared as one 32-bit number with the group in the high half, so an item is
// 0xFFFEE000. The same packing lets tags be ordered with a plain less-than.
constexpr uint32_t kItemTag = TagKey(dicom::tag::Item);
constexpr uint32_t kItemDelimTag = TagKey(dicom::tag::ItemDelimitationItem);
constexpr uint32_t kSeqDelimTag = TagKey(dicom::tag::SequenceDelimitationItem);
constexpr uint32_t kPixelDataTag = TagKey(dicom::tag::PixelData);

// A null syntax, from an unknown or absent transfer syntax UID, gives false here and in
// IsJpeg2000. GroupFragmentsIntoFrames then takes each fragment for a frame of its own.
bool IsJpegFamily(const dicom::TransferSyntax* syntax) {
  return syntax != nullptr && syntax->stream == dicom::FrameStream::kJpeg;
}
bool IsJpeg2000(const dicom::TransferSyntax* syntax) {
  return syntax != nullptr && syntax->stream == dicom::FrameStream::kJpeg2000;
}

// The list must stay in ascending tag order, because IsQuickParseTag searches it with
// std::binary_search. A tag added out of order could make it and its neighbours impossible to
// find, and the filtered parse would then step over those elements.
constexpr uint32_t kQuickTags[] = {TagKey(dicom::tag::MediaStorageSOPClassUID),
                                   TagKey(dicom::tag::TransferSyntaxUID),
                                   TagKey(dicom::tag::DirectoryRecordSequence),
                                   TagKey(dicom::tag::OffsetOfTheNextDirectoryRecord),
                                   TagKey(dicom::tag::DirectoryRecordType),
                                   TagKey(dicom::tag::SOPClassUID),
                                   TagKey(dicom::tag::Modality),
                                   TagKey(dicom::tag::Manufacturer),
                                   TagKey(dicom::tag::InstitutionName),
                                   TagKey(dicom::tag::ReferringPhysicianName),
                                   TagKey(dicom::tag::PerformingPhysicianName),
                                   TagKey(dicom::tag::ManufacturerModelName),
                                   TagKey(dicom::tag::RecommendedDisplayFrameRate),
                                   TagKey(dicom::tag::PixelPresentation),
                                   TagKey(dicom::tag::PatientName),
                                   TagKey(dicom::tag::BodyPartExamined),
                                   TagKey(dicom::tag::CineRate),
                                   TagKey(dicom::tag::FrameTime),
                                   TagKey(dicom::tag::FrameTimeVector),
                                   TagKey(dicom::tag::ActualFrameDuration),
                                   TagKey(dicom::tag::PreferredPlaybackSequencing),
                                   TagKey(dicom::tag::SamplesPerPixel),
                                   TagKey(dicom::tag::PhotometricInterpretation),
                                   TagKey(dicom::tag::PlanarConfiguration),
                                   TagKey(dicom::tag::NumberOfFrames),
                                   TagKey(dicom::tag::FrameIncrementPointer),
                                   TagKey(dicom::tag::Rows),
                                   TagKey(dicom::tag::Columns),
                                   TagKey(dicom::tag::PixelAspectRatio),
                                   TagKey(dicom::tag::BitsAllocated),
                                   TagKey(dicom::tag::BitsStored),
                                   TagKey(dicom::tag::HighBit),
                                   TagKey(dicom::tag::PixelRepresentation),
                                   TagKey(dicom::tag::SmallestImagePixelValue),
                                   TagKey(dicom::tag::LargestImagePixelValue),
                                   TagKey(dicom::tag::SmallestPixelValueInSeries),
                                   TagKey(dicom::tag::LargestPixelValueInSeries),
                                   TagKey(dicom::tag::RETIRED_SmallestImagePixelValueInPlane),
                                   TagKey(dicom::tag::RETIRED_LargestImagePixelValueInPlane),
                                   TagKey(dicom::tag::PixelPaddingValue),
                                   TagKey(dicom::tag::WindowCenter),
                                   TagKey(dicom::tag::WindowWidth),
                                   TagKey(dicom::tag::RescaleIntercept),
                                   TagKey(dicom::tag::RescaleSlope),
                                   TagKey(dicom::tag::RedPaletteColorLookupTableDescriptor),
                                   TagKey(dicom::tag::GreenPaletteColorLookupTableDescriptor),
                                   TagKey(dicom::tag::BluePaletteColorLookupTableDescriptor),
                                   TagKey(dicom::tag::RETIRED_GrayLookupTableData),
                                   TagKey(dicom::tag::RedPaletteColorLookupTableData),
                                   TagKey(dicom::tag::GreenPaletteColorLookupTableData),
                                   TagKey(dicom::tag::BluePaletteColorLookupTableData),
                                   TagKey(dicom::tag::ModalityLUTSequence),
                                   TagKey(dicom::tag::LUTDescriptor),
                                   TagKey(dicom::tag::LUTData),
                                   TagKey(dicom::tag::RepresentativeFrameNumber),
                                   TagKey(dicom::tag::SeriesType),
                                   TagKey(dicom::tag::Units),
                                   TagKey(dicom::tag::DecayCorrection),
                                   TagKey(dicom::tag::PixelData)};

// Cuts at the first NUL, then drops trailing blanks. Loaded values carry one extra zero byte, so
// "CT " arrives as 'C', 'T', ' ', 0 and comes out as "CT". The result points into the given bytes
// and lasts only as long as they stay unchanged.
std::string_view Trimmed(const std::vector<uint8_t>& bytes) {
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Zero means that no override is set, so a budget of zero bytes cannot be requested through it.
std::atomic<uint64_t> gRecordBudgetForTesting{0};

}  // namespace

uint64_t DataSetRecordBudget() {
  const uint64_t test = gRecordBudgetForTesting.load();
  return test != 0 ? test : kDataSetRecordBudget;
}

// The budget is in bytes. A reader turns it into a number of records in its constructor and again
// in Reset, so a new value has no effect on a parse already under way.
void SetDataSetRecordBudgetForTesting(uint64_t bytes) { gRecordBudgetForTesting.store(bytes); }

// DICOM pads UIDs to an even length with a NUL, and some writers use a blank, so both are stripped
// before the lookup. An unknown UID gives kNoParserIndex.
int32_t TransferSyntaxIndex(std::string_view uid) {
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.remove_suffix(1);
  const dicom::TransferSyntax* syntax = dicom::FindTransferSyntax(uid);
  return syntax != nullptr ? syntax->parserIndex : dicom::kNoParserIndex;
}

bool IsQuickParseTag(uint16_t group, uint16_t element) {
  const uint32_t tag = (uint32_t{group} << 16) | element;
  return std::binary_search(std::begin(kQuickTags), std::end(kQuickTags), tag);
}

// The window exists from the start, so that a read of nothing from it copies from a real buffer.
DicomDataSetReader::DicomDataSetReader(DicomByteSource* source)
    : source_(source),
      elementRecordLimit_(static_cast<size_t>(DataSetRecordBudget() / sizeof(DicomElementRecord))),
      window_(kReadWindow) {}

// The inflated copy and any remembered refusal belong to the old source and must go with it. The
// reader keeps only the pointer, so the source has to outlive its use here. Reset comes before
// GiveBackRecordRoom because dropping records still touches the chunks that are then released.
void DicomDataSetReader::SetSource(DicomByteSource* source) {
  inflated_.reset();
  original_ = nullptr;
  inflateRefusal_ = media::noErr;
  source_ = source;
  Reset();
  GiveBackRecordRoom();
}

void DicomDataSetReader::GiveBackRecordRoom() {
  // Room for the records of an ordinary file is kept; that of a very large one (a DICOMDIR of a
  // whole archive) is given back.
  constexpr size_t kKeptChunks = 32;
  // The chunks cut off must hold no live records. Both callers, SetSource and Parse, drop all
  // records first.
  if (chunks_.size() > kKeptChunks) chunks_.resize(kKeptChunks);
}

// Forgets the parse but keeps the source, so the reader can parse it again. source_ may point at
// the inflated copy, so it is set back to the original before that copy is destroyed.
void DicomDataSetReader::Clear() {
  if (inflated_) {
    source_ = original_;
    inflated_.reset();
  }
  inflateRefusal_ = media::noErr;
  Reset();
}

// Restores the state that belongs to one parse. The inflated copy and the remembered refusal are
// left alone so that a second parse of the same source can use them. The read window is only
// marked empty; ParseDataSet puts its position and length back when its bytes still apply.
void DicomDataSetReader::Reset() {
  DropRecordsFrom(0);
  elementRecords_ = 0;
  elementRecordLimit_ = static_cast<size_t>(DataSetRecordBudget() / sizeof(DicomElementRecord));
  encapsulatedDone_ = false;
  pixelDataEnd_ = 0;
  inTrailer_ = false;
  first_ = kNoRecord;
  listRead_ = false;
  frames_.built = false;
  frames_.position.clear();
  frames_.size.clear();
  frames_.fragments.clear();
  frames_.firstFragmentSize.clear();
  header_ = DicomParseHeader{};
  windowLen_ = 0;
}

void DicomDataSetReader::DropRecordsFrom(size_t count) {
  // Their values are given back now, not when their slots are reused.
  for (size_t i = count; i < recordCount_; ++i) {
    std::vector<uint8_t>& bytes = Rec(static_cast<RecIndex>(i)).bytes;
    // Swapping with an empty vector releases the heap block, where clear() would keep its
    // capacity.
    if (bytes.capacity() != 0) std::vector<uint8_t>().swap(bytes);
  }
  recordCount_ = std::min(recordCount_, count);
}

// Copies n bytes from pos and moves pos past them. A read beyond the end sets pos to size + 1,
// which ends loops that run while pos is inside the data and makes later reads from it fail too:
// with size 100, pos 98 and n 4, pos becomes 101 and the result is eofErr. If the source itself
// fails, pos does not move. Comparing n with size - pos avoids an overflow in pos + n.
media::OSErr DicomDataSetReader::ReadRefill(uint64_t& pos, size_t n, void* dest) {
  const uint64_t size = source_->Size();
  if (pos > size || n > size - pos) {
    pos = size + 1;
    return media::eofErr;
  }
  // A request larger than the window goes straight to the caller's buffer and leaves the window as
  // it was.
  if (n > kReadWindow) {
    const media::OSErr err = source_->ReadAt(pos, n, dest);
    if (err != media::noErr) return err;
    pos += n;
    return media::noErr;
  }
  if (pos < windowPos_ || pos + n > windowPos_ + windowLen_) {
    // The refill starts at pos, not around it, since parsing moves forward. Near the end of the
    // source it is shortened to what is left.
    const size_t len = static_cast<size_t>(std::min<uint64_t>(kReadWindow, size - pos));
    const media::OSErr err = source_->ReadAt(pos, len, window_.data());
    if (err != media::noErr) {
      // The failed read may have overwritten part of the buffer, so none of it may be served any
      // more.
      windowLen_ = 0;
      return err;
    }
    windowPos_ = pos;
    windowLen_ = len;
  }
  if (n > 0) std::memcpy(dest, window_.data() + (pos - windowPos_), n);
  pos += n;
  return media::noErr;
}

// For small reads that lie far apart, such as the headers between large fragments. Bytes already
// in the window come from there; otherwise exactly n bytes are read and the window stays
// untouched. The bounds are tested by subtraction in this order so that no unsigned difference
// wraps. The end-of-data behaviour matches ReadRefill.
media::OSErr DicomDataSetReader::ReadSparse(uint64_t& pos, size_t n, void* dest) {
  if (pos >= windowPos_ && pos - windowPos_ <= windowLen_ && n <= windowLen_ - (pos - windowPos_))
    return Read(pos, n, dest);
  const uint64_t size = source_->Size();
  if (pos > size || n > size - pos) {
    pos = size + 1;
    return media::eofErr;
  }
  const media::OSErr err = source_->ReadAt(pos, n, dest);
  if (err != media::noErr) return err;
  pos += n;
  return media::noErr;
}

// The position is passed by value, so the caller's own position does not move.
media::OSErr DicomDataSetReader::ReadSource(uint64_t position, size_t n, void* dest) {
  return Read(position, n, dest);
}

// A hint that loads [from, to) into the window ahead of several small reads. A range over 64 KiB
// is ignored, not shortened, and one already in the window costs nothing. No error is returned: a
// failed read just empties the window, and the later real read reports the problem.
void DicomDataSetReader::ReadAhead(uint64_t from, uint64_t to) {
  constexpr uint64_t kMostAhead = 64 * 1024;
  to = std::min(to, source_->Size());
  if (from >= to || to - from > kMostAhead) return;
  if (from >= windowPos_ && to <= windowPos_ + windowLen_) return;
  const auto len = static_cast<size_t>(to - from);
  if (window_.size() < len) window_.resize(len);
  if (source_->ReadAt(from, len, window_.data()) != media::noErr) {
    windowLen_ = 0;
    return;
  }
  windowPos_ = from;
  windowLen_ = len;
}

// Records live in fixed-size chunks that do not move when the pool grows, so references to a
// record stay valid while others are added; ReadElementContent relies on this when it holds one
// across ReadNested. A new chunk is needed only when the index falls just past the last one. The
// slot is reset because chunks are reused from parse to parse.
RecIndex DicomDataSetReader::NewRecord() {
  const size_t i = recordCount_;
  if (i / kChunkRecords == chunks_.size())
    chunks_.push_back(std::make_unique<DicomElementRecord[]>(kChunkRecords));
  ++recordCount_;
  Rec(static_cast<RecIndex>(i)) = DicomElementRecord{};
  return static_cast<RecIndex>(i);
}

// Counts records of parsed elements only; the frame records that LayOutPixelFrames and
// FramesFromOffsetTable create are not charged here. Records dropped later are not credited back
// until Reset.
bool DicomDataSetReader::TakeElementRecord() {
  if (elementRecords_ >= elementRecordLimit_) return false;
  ++elementRecords_;
  return true;
}

// Links r at the end of a chain whose first and last indexes the caller holds. The next link of r
// is left as it is, so r must not already lead to other records.
void DicomDataSetReader::Append(RecIndex r, RecIndex parent, RecIndex* first, RecIndex* last) {
  Rec(r).parent = parent;
  Rec(r).prev = *last;
  if (*last != kNoRecord) {
    Rec(*last).next = r;
  } else {
    *first = r;
  }
  *last = r;
}

// firstChild has a meaning only when the value kind says children, so callers should come through
// here instead of reading the field.
RecIndex DicomDataSetReader::FirstChild(RecIndex r) const {
  const auto& e = Rec(r);
  return e.valueKind == kValueChildren ? e.firstChild : kNoRecord;
}

// ---------------------------------------------------------------------------------------------
// Parse

media::OSErr DicomDataSetReader::Parse(int32_t mode, uint32_t optionFlags, bool headerOnly,
                                       uint32_t targetTag) {
  // A refusal for too many records can come from any nesting depth of the main walk and is passed
  // up unchanged to here. The same refusal among the elements after the pixel data only ends that
  // part, because ReadTrailingElement stores it and drops the element.
  const media::OSErr err = ParseDataSet(mode, optionFlags, headerOnly, targetTag);
  if (err == kDataSetTooLargeErr) {
    // Nothing of a refused data set is kept, nor the room its records took.
    DropRecordsFrom(0);
    first_ = kNoRecord;
    GiveBackRecordRoom();
  }
  return err;
}

media::OSErr DicomDataSetReader::ParseDataSet(int32_t mode, uint32_t optionFlags, bool headerOnly,
                                              uint32_t targetTag) {
  // The bytes the read window holds of this same source (the DICOM check has read the start of
  // the file) serve the new parse; another source's do not.
  uint64_t keptPos = windowPos_;
  size_t keptLen = windowLen_;
  if (inflated_ && source_ == inflated_.get()) {
    // A deflated source was replaced by its inflated copy; start again from the original. The
    // copy is kept for this parse: the same source inflates to the same bytes.
    source_ = original_;
    // The window holds bytes of the inflated copy, whose positions do not match those of the
    // original source.
    keptLen = 0;
  }
  Reset();
  windowPos_ = keptPos;
  windowLen_ = keptLen;
  if (mode < 0 || mode > 4) return media::paramErr;
  header_.mode = mode;
  header_.optionFlags = optionFlags;
  header_.targetTag = targetTag;
  header_.dataSize = source_->Size();

  uint64_t pos = 0;
  {
    uint8_t magic[4];
    uint64_t p = 128;
    // Part 10 files have a 128-byte preamble followed by "DICM", so the meta group starts at 132;
    // without the marker, reading starts at 0. Five counted elements is the score at which a probe
    // accepts, so the marker alone is enough for it.
    if (header_.dataSize >= 132 && Read(p, 4, magic) == media::noErr &&
        std::memcmp(magic, "DICM", 4) == 0) {
      header_.countedElements = 5;
      if (mode == kModeProbe) return media::noErr;
      pos = 132;
    }
  }
  // The order matters. The meta group names the transfer syntax, the syntax tells whether the rest
  // is deflated, and the encoding can be inspected only in plain bytes. pos is carried over
  // unchanged into the inflated source.
  media::OSErr err = ReadPreambleAndMeta(pos);
  if (err != media::noErr) return err;
  if (header_.deflated) {
    err = MaybeInflate(pos);
    if (err != media::noErr) return err;
  }
  err = DecideEncoding(pos);
  if (err == media::eofErr) err = media::noErr;  // nothing after the meta group
  if (err != media::noErr) return err;
  if (headerOnly) return media::noErr;

  listRead_ = true;
  // The list already holds the meta elements, so the data set's elements are appended behind them.
  RecIndex last = first_;
  while (last != kNoRecord && Rec(last).next != kNoRecord) last = Rec(last).next;
  // For these three kinds, set by ApplySpecialRules from the media storage SOP class UID, the
  // probe and filtered modes keep the meta group and read none of the data set.
  const bool skipDataSet = (mode == kModeProbe || mode == kModeFiltered) &&
                           (header_.sopClassKind == 'UNKP' || header_.sopClassKind == 'UNKQ' ||
                            header_.sopClassKind == 'UNKR');
  if (skipDataSet) {
    if (mode == kModeProbe) ++header_.countedElements;
  } else {
    // The full and the headers-only parse go on past the pixel data; the probe and the filtered
    // parse, which keep nothing of what lies there, stop at it.
    const bool pastPixelData = mode == kModeFull || mode == kModeHeaders;
    bool trailer = false;
    uint32_t trailerTag = 0;
    while (pos < header_.dataSize) {
      if (trailer) {
        if (!ReadTrailingElement(pos, &last, &trailerTag)) break;
        continue;
      }
      // Pixel data met inside an item (a directory's icons) ends the walk as before.
      if (header_.pixelDataSeen) break;
      RecIndex made = kNoRecord;
      Stop stop;
      err = ReadElement(pos, 1, kNoRecord, false, false, &made, &stop);
      // Data that ends inside an element ends the walk without an error. The cut-off element is
      // not put in the top-level list, whereas ReadNested does keep a cut-off child in its chain.
      if (err == media::eofErr) {
        err = media::noErr;
        break;
      }
      if (err != media::noErr) return err;
      if (made != kNoRecord) Append(made, kNoRecord, &first_, &last);
      if (stop.accept) return media::noErr;
      if (stop.end) break;
      // Going on after the pixel data requires knowing where it ends. When EndOfPixelData cannot
      // tell, the walk stops here with what it has.
      if (made != kNoRecord && made == header_.pixelData) {
        if (!pastPixelData || !EndOfPixelData(made, &pos)) break;
        trailer = true;
      }
    }
    header_.parsedEnd = std::min(pos, header_.dataSize);
  }
  // A probe that gets this far without an error accepts the data, even if fewer than five known
  // elements were met.
  if (mode == kModeProbe) header_.countedElements = 5;
  // Little endian with implicit VR, found by inspection and not from a UID, is given index 0. The
  // multi-character 'UNKN' marks a field that nothing has set yet.
  if (header_.transferSyntaxIndex == static_cast<int32_t>('UNKN') && header_.byteOrder == 0 &&
      header_.vrEncoding == 0)
    header_.transferSyntaxIndex = 0;
  // Number of Frames may have claimed frames although there is no pixel data. Clearing the counts
  // keeps callers from setting up frames: a claim of 10 then reports 0.
  if (mode == kModeHeaders && !header_.pixelDataSeen) {
    header_.otValue = 2;
    header_.declaredFrames = header_.framesPresent = 0;
    header_.pixelDataLength = 0;
    header_.pixelDataPos = 0;
  }
  return media::noErr;
}

// Steps from item header to item header until the sequence delimitation: a header at 1000 with
// length 500 leads to 1508. pos moves past the delimitation on success and stays put otherwise.
// Another tag, an undefined length or a length beyond the data gives false. Each step advances at
// least 8 bytes, so the walk ends.
bool DicomDataSetReader::SkipFragments(uint64_t& pos) {
  const bool big = header_.byteOrder == 1;
  // Each header is read alone: the fragments between them are never read.
  for (uint64_t at = pos; at < header_.dataSize;) {
    uint8_t b[8];
    uint64_t p = at;
    if (ReadSparse(p, 8, b) != media::noErr) return false;
    const uint32_t tag = uint32_t{U16(b, big)} << 16 | U16(b + 2, big);
    const uint32_t length = U32(b + 4, big);
    if (tag == kSeqDelimTag) {
      pos = p;
      return true;
    }
    if (tag != kItemTag || length == kUndefinedLength || length > header_.dataSize - p)
      return false;
    at = p + length;
  }
  return false;
}

// Finds the first byte after the pixel data, or returns false when that cannot be told or lies
// beyond the data. A defined length gives it directly. For encapsulated data it comes from the
// earlier fragment walk if there was one, else from stepping over fragments.
bool DicomDataSetReader::EndOfPixelData(RecIndex pixel, uint64_t* end) {
  const DicomElementRecord& e = Rec(pixel);
  const uint64_t size = header_.dataSize;
  if (e.length != kUndefinedLength) {
    uint64_t at = e.valuePos + e.length;
    // A 32-bit length cannot say more than 4 GiB: native frames that the declared count lays
    // out beyond it are the pixel data's, up to their end.
    const RecIndex f = header_.firstFrame;
    if (header_.pixelDataKind == 1 && f != kNoRecord && Rec(f).vr == kVRNativeFrame) {
      // Ten frames of 512 MiB make 5 GiB, more than the length field can express, so the end is
      // computed from the number of frames present and the size of one frame record.
      const uint64_t frames = uint64_t{header_.framesPresent} * Rec(f).length;
      if (frames > 0xFFFFFFFEu && e.valuePos + frames > at) at = e.valuePos + frames;
    }
    if (at > size) return false;
    *end = at;
    return true;
  }
  // Native data of undefined length runs to the end of the data.
  if (header_.pixelDataKind != 2 || header_.offsetTablePos == 0) return false;
  // LayOutPixelFrames left this position when it read the fragments through to the delimitation,
  // which saves a second walk.
  if (pixelDataEnd_ != 0) {
    *end = pixelDataEnd_;
    return true;
  }
  // The offset table leads to the last frame's first fragment: only the fragments from there
  // on are stepped over. A table that does not lead to a fragment is not trusted.
  const bool big = header_.byteOrder == 1;
  uint8_t b[8];
  // offsetTablePos points behind the table's item header, so the four bytes before it are the
  // table's length.
  uint64_t p = header_.offsetTablePos - 4;
  if (ReadSparse(p, 4, b) != media::noErr) return false;
  const uint32_t tableLength = U32(b, big);
  const uint64_t firstItem = header_.offsetTablePos + tableLength;
  // The fallback is the start of the value. The walk from there steps over the offset table like
  // any other item and then over all the fragments.
  uint64_t at = e.valuePos;
  if (tableLength != kUndefinedLength && tableLength >= 4 && tableLength % 4 == 0 &&
      firstItem <= size) {
    // The last entry sits in the four bytes before the first fragment, and offsets count from that
    // fragment. A table at 1000 with length 12 has three entries: the first fragment is at 1012
    // and the last entry at 1008. The target must hold an item tag before it is used.
    p = firstItem - 4;
    if (ReadSparse(p, 4, b) == media::noErr) {
      const uint64_t lastItem = firstItem + U32(b, big);
      uint64_t q = lastItem;
      if (lastItem <= size - std::min<uint64_t>(size, 8) && ReadSparse(q, 8, b) == media::noErr &&
          U16(b, big) == 0xFFFE && U16(b + 2, big) == 0xE000)
        at = lastItem;
    }
  }
  if (!SkipFragments(at)) return false;
  *end = at;
  return true;
}

// Reads one element after the pixel data and appends it, or returns false to end the walk. lastTag
// starts at 0 and enforces ascending order among these elements only, not against the pixel data
// before them.
bool DicomDataSetReader::ReadTrailingElement(uint64_t& pos, RecIndex* last, uint32_t* lastTag) {
  // Past the pixel data only whole elements in ascending order belong to the data set (some
  // writers put elements of lower groups there); zeros and noise end it, and so does another
  // pixel data element, which is none of this image's.
  uint8_t head[4];
  uint64_t at = pos;
  if (Read(at, 4, head) != media::noErr) return false;
  const bool big = header_.byteOrder == 1;
  const uint32_t tag = uint32_t{U16(head, big)} << 16 | U16(head + 2, big);
  if ((tag >> 16) < 0x0008 || tag <= *lastTag || tag == kPixelDataTag || (tag >> 16) == 0xFFFE)
    return false;
  const size_t records = recordCount_;
  const uint64_t start = pos;
  RecIndex made = kNoRecord;
  Stop stop;
  // While this is set, ReadElement does not call ApplySpecialRules, so a Rows or Bits Allocated
  // found here cannot change the header fields that describe the image.
  inTrailer_ = true;
  media::OSErr err = ReadElement(pos, 1, kNoRecord, false, false, &made, &stop);
  inTrailer_ = false;
  if (err == media::noErr && made == kNoRecord) err = media::codecBadDataErr;
  // A value said to run past the data's end is cut short: the element is not kept.
  if (err == media::noErr && Rec(made).length != kUndefinedLength &&
      Rec(made).length > header_.dataSize - std::min(header_.dataSize, Rec(made).valuePos))
    err = media::eofErr;
  if (err != media::noErr) {
    // The parse as a whole still succeeds; the reason is kept in the header. pos goes back to the
    // element's start so that parsedEnd marks the end of the last whole element.
    header_.trailerError = err;
    DropRecordsFrom(records);
    pos = start;
    return false;
  }
  Append(made, kNoRecord, &first_, last);
  *lastTag = tag;
  // Padding is the data set's last element: what follows it is no part of it.
  return tag != TagKey(dicom::tag::DataSetTrailingPadding);
}

// Tries explicit VR first, which is what the standard prescribes for the meta group, and reads it
// again as implicit VR if that fails. Running out of data is no failure here: ReadMetaPass reports
// it as success with pos set back.
media::OSErr DicomDataSetReader::ReadPreambleAndMeta(uint64_t& pos) {
  const uint64_t start = pos;
  const size_t recordsBefore = recordCount_;
  RecIndex first = kNoRecord, last = kNoRecord;
  media::OSErr err = ReadMetaPass(pos, true, &first, &last);
  if (err != media::noErr) {
    DropRecordsFrom(recordsBefore);
    first = last = kNoRecord;
    // The failed pass may have set these fields from misread values, so they return to unknown
    // before the second try. The counter goes back to 5 only if the "DICM" marker was found,
    // otherwise to 0.
    const DicomParseHeader keep = header_;
    header_.byteOrder = 'UNKN';
    header_.vrEncoding = 'UNKN';
    header_.transferSyntaxIndex = 'UNKN';
    header_.sopClassKind = 'UNKN';
    header_.deflated = false;
    header_.countedElements = keep.countedElements > 0 && start == 132 ? 5 : 0;
    pos = start;
    err = ReadMetaPass(pos, false, &first, &last);
    if (err != media::noErr) return err;
  }
  first_ = first;
  return media::noErr;
}

// Appends elements to the caller's chain until one of another group turns up. ReadElement has then
// put pos back to that element's start, so the data set is read from there. The position of the
// first element is recorded once and not changed by later ones.
media::OSErr DicomDataSetReader::ReadMetaPass(uint64_t& pos, bool explicitVR, RecIndex* first,
                                              RecIndex* last) {
  while (pos < header_.dataSize) {
    RecIndex made = kNoRecord;
    Stop stop;
    const uint64_t before = pos;
    media::OSErr err = ReadElement(pos, 1, kNoRecord, true, explicitVR, &made, &stop);
    if (err == media::eofErr) {
      pos = before;  // a truncated meta element: the data set starts nowhere
      return media::noErr;
    }
    if (err != media::noErr) return err;
    if (made != kNoRecord) {
      if (header_.firstElementPos == 0) header_.firstElementPos = Rec(made).elementPos;
      Append(made, kNoRecord, first, last);
    }
    if (stop.end || stop.accept) break;
  }
  return media::noErr;
}

media::OSErr DicomDataSetReader::MaybeInflate(uint64_t pos) {
  if (pos >= source_->Size()) return media::noErr;
  // A parse after the first (the header's, then the list's) reuses the first one's inflation,
  // or its refusal: a data set refused only after the spool's budget was inflated costs that
  // once per source.
  if (inflateRefusal_ != media::noErr && inflateFrom_ == pos) return inflateRefusal_;
  // The copy is reused only if it was made from this same source and from the same starting
  // position.
  if (!inflated_ || original_ != source_ || inflateFrom_ != pos) {
    inflated_.reset();
    std::unique_ptr<DicomByteSource> inflated;
    const media::OSErr err = InflateDataSet(source_, pos, &inflated);
    // Only these two outcomes follow from the data itself, so only they are remembered. After
    // another error, such as a failed read, the next parse tries again.
    if (err == kInflatedTooLargeErr || err == media::codecBadDataErr) {
      inflateRefusal_ = err;
      inflateFrom_ = pos;
    }
    if (err != media::noErr) return err;
    inflated_ = std::move(inflated);
    inflateFrom_ = pos;
  }
  // The original must be saved before source_ is replaced, since Clear and the next parse return
  // to it. The window is emptied below because its bytes came from the other source.
  original_ = source_;
  source_ = inflated_.get();
  header_.dataSize = source_->Size();
  windowLen_ = 0;
  return media::noErr;
}

// Fills in by inspection whatever the meta group left unknown: no transfer syntax, an unrecognised
// one, or JPEG 2000, for which ApplySpecialRules sets neither field.
media::OSErr DicomDataSetReader::DecideEncoding(uint64_t pos) {
  if (header_.byteOrder == static_cast<int32_t>('UNKN')) {
    uint8_t b[4];
    uint64_t p = pos;
    media::OSErr err = Read(p, 4, b);
    if (err != media::noErr) return err;
    // The first group number is small, so the reading that gives the smaller value is the right
    // one: bytes 08 00 read as 0x0008 little endian and 0x0800 big endian, hence little endian.
    // Equal readings decide nothing and are accepted only for group 0. Any first group other than
    // 0x0008 or below, or 0x0028, is refused.
    const uint16_t a = U16(b, false), be = U16(b, true);
    uint16_t group = 0;
    if (be < a) {
      header_.byteOrder = 1;
      group = be;
    } else if (be > a) {
      header_.byteOrder = 0;
      group = a;
    } else {
      if (a != 0) return media::codecBadDataErr;
      header_.byteOrder = 0;
    }
    if (!(group <= 0x0008 || group == 0x0028)) return media::codecBadDataErr;
    if (header_.firstElementPos == 0) header_.firstElementPos = pos;
  }
  if (header_.vrEncoding == static_cast<int32_t>('UNKN')) {
    uint8_t v[2];
    // In explicit VR two letters follow the tag, such as "UI"; in implicit VR the same place holds
    // the low bytes of the length. A recognised code in the ranges below therefore means explicit.
    uint64_t p = pos + 4;
    media::OSErr err = Read(p, 2, v);
    if (err != media::noErr) return err;
    const int32_t vr = VRNumberFromCode(static_cast<uint16_t>((v[0] << 8) | v[1]));
    header_.vrEncoding =
        (vr != kVRUnknown && vr <= kVRO2) || (vr >= kVROD && vr < kVRCount) ? 1 : 0;
  }
  return media::noErr;
}

// Reads one element and leaves pos behind it. Without an error, made tells whether a record was
// kept: none means that the element was skipped or that stop was set. stop.end means that nothing
// more belongs to this walk, and stop.accept that a probe has seen enough. With eofErr a record
// may still have been made for a cut-off element.
media::OSErr DicomDataSetReader::ReadElement(uint64_t& pos, int depth, RecIndex parent, bool meta,
                                             bool metaExplicit, RecIndex* made, Stop* stop) {
  *made = kNoRecord;
  if (depth > kMostNestingLevels) return kNestedTooDeepErr;
  // Millions of elements take seconds: a signal that ends the program ends the parse too.
  if ((++elementsRead_ & 0xFFFF) == 0 && sys::TerminationRequested()) return media::userCanceledErr;
  const uint64_t elementPos = pos;
  // The meta group is little endian whatever the transfer syntax says about the data set.
  const bool big = !meta && header_.byteOrder == 1;
  const bool explicitVR = meta ? metaExplicit : header_.vrEncoding == 1;
  uint8_t b[4];
  media::OSErr err = Read(pos, 4, b);
  if (err != media::noErr) return err;
  const uint16_t group = U16(b, big), element = U16(b + 2, big);
  // The position goes back to before the tag, so this element is read again as part of the data
  // set.
  if (meta && group != 0x0002) {
    pos = elementPos;
    stop->end = true;
    return media::noErr;
  }
  const uint32_t tag = (uint32_t{group} << 16) | element;
  // Top-level elements come in ascending order, so a tag beyond the target means that the target
  // is absent. Moving pos to the end also stops the caller's loop.
  if (header_.mode == kModeLocate && depth == 1 && !meta && header_.targetTag < tag) {
    pos = header_.dataSize;
    stop->end = true;
    return media::noErr;
  }
  bool found = false;
  const size_t dictIndex = LookUpDicomTag(group, element, &found);
  if (found) {
    ++header_.countedElements;
    // Only tags found in the dictionary count, so random bytes rarely reach five. The count
    // includes those of the meta group.
    if (header_.mode == kModeProbe && header_.countedElements >= 5) {
      stop->accept = true;
      return media::noErr;
    }
  }
  int32_t vr = kVRUnknown;
  uint32_t length = 0;
  err = ReadElementHeader(explicitVR, big, pos, group, element, found, dictIndex, &vr, &length);
  if (err != media::noErr) return err;
  const uint64_t valuePos = pos;

  bool skip = false;
  uint64_t skipLength = 0;
  SkipDecision(vr, group, element, valuePos, length, depth, explicitVR, big, &skip, &skipLength);
  if (skip) {
    pos = valuePos + skipLength;
    return media::noErr;
  }

  if (!TakeElementRecord()) return kDataSetTooLargeErr;
  const RecIndex r = NewRecord();
  {
    auto& e = Rec(r);
    e.group = group;
    e.element = element;
    e.length = length;
    e.dictIndex = found ? static_cast<int32_t>(dictIndex) : -1;
    e.elementPos = elementPos;
    e.valuePos = valuePos;
    e.depth = static_cast<int16_t>(depth);
    e.parent = parent;
    // These VRs stand for "US or SS", which Pixel Representation decides. Its tag (0028,0103)
    // comes before the pixel values that depend on it, such as (0028,0106), so header_ already has
    // the answer.
    if (vr == kVRU2 || vr == kVRU3) vr = header_.pixelRepresentation == 1 ? kVRSS : kVRUS;
    e.vr = vr;
    // Source 1 means that the count follows from the length, so LoadElementValue works it out
    // before reading and uses it to choose the storage form. Source 2 means that it can need the
    // bytes, as text does, and is worked out after reading.
    switch (vr) {
      case kVRAS:
      case kVRAT:
      case kVRFL:
      case kVRFD:
      case kVRSL:
      case kVRSS:
      case kVRUL:
      case kVRUS:
      case kVRSV:
      case kVRUV:
        e.countSource = 1;
        break;
      default:
        e.countSource = 2;
    }
    switch (vr) {
      case kVROB:
      case kVROF:
      case kVROW:
      case kVRSQ:
      case kVRUN:
      case kVRItem:
      case kVRItemDelim:
      case kVRSeqDelim:
      case kVROD:
      case kVROL:
      case kVROV:
        e.valueCount = 1;
        break;
      default:
        break;
    }
  }
  *made = r;

  const bool isSequence = vr == kVRSQ || vr == kVRItem;
  const bool dicomdir = header_.sopClassKind == static_cast<int32_t>('UNKO');
  // What follows the pixel data describes no image of this data set.
  if (!inTrailer_ &&
      (meta || (depth == 1 && !isSequence && length != 0) || (depth > 1 && dicomdir))) {
    // This runs before the mode-dependent returns below, so the header fields are filled even in
    // modes that do not load values. A value loaded here stays in the record, and
    // ReadElementContent does not load it again.
    err = ApplySpecialRules(r);
    if (err != media::noErr && err != media::eofErr) return err;
  }
  if (IsFramePixelTag(tag) && depth == 1 && !meta) {
    err = LayOutPixelFrames(r, header_.mode != kModeFull && header_.mode != kModeFiltered);
    if (err != media::noErr) return err;
    // Encapsulated frames beyond the limit keep their fragments' records (the data set's own
    // bound holds them) but no caller sets up records for them.
    const uint32_t most = MostFramesOfOneFile();
    if (!dicomdir && header_.pixelDataKind == 2 && header_.declaredFrames > most) {
      header_.framesInFile = std::max(header_.framesInFile, header_.declaredFrames);
      header_.declaredFrames = most;
    }
    // For an undefined length pos stays at the start of the value; the top-level walk then asks
    // EndOfPixelData for the real end.
    if (length != kUndefinedLength) pos = valuePos + length;
    return media::noErr;
  }
  const bool isTarget = tag == header_.targetTag;
  // The record keeps the position and length, so EnsureValue or EnsureContent can fetch the value
  // later.
  if (length != kUndefinedLength &&
      (header_.mode == kModeHeaders || (header_.mode == kModeLocate && !isTarget))) {
    pos = valuePos + length;
    return media::noErr;
  }
  // Items inside a sequence are stepped over whole when their length is defined. The filtered mode
  // still enters them in a DICOMDIR and under sequences of group 0028, such as the Modality LUT
  // Sequence. lastSequenceTag was set by ReadElementContent before it descended.
  if (header_.mode >= kModeHeaders && depth > 1 && isSequence && length != kUndefinedLength &&
      !(header_.mode == kModeFiltered && (dicomdir || (header_.lastSequenceTag >> 16) == 0x0000 ||
                                          (header_.lastSequenceTag >> 16) == 0x0028))) {
    pos = valuePos + length;
    return media::noErr;
  }
  err = ReadElementContent(r, pos);
  if (err == media::eofErr && Rec(r).valueKind == kValueNone) return media::eofErr;
  if (err != media::noErr && err != media::eofErr) return err;
  if (header_.mode == kModeFiltered && dicomdir) FollowDirectoryLinks(r);
  return err == media::eofErr ? media::eofErr : media::noErr;
}

// Reads what follows the tag and leaves pos at the value. There are three forms: items and
// delimiters with a bare 4-byte length, explicit VR, and implicit VR, where the dictionary
// supplies the VR.
media::OSErr DicomDataSetReader::ReadElementHeader(bool explicitVR, bool big, uint64_t& pos,
                                                   uint16_t group, uint16_t element,
                                                   bool inDictionary, size_t dictIndex,
                                                   int32_t* vrOut, uint32_t* lengthOut) {
  const uint32_t tag = (uint32_t{group} << 16) | element;
  uint8_t b[4];
  int32_t vr = kVRUnknown;
  uint32_t length = 0;
  media::OSErr err;
  // These three tags have no VR field in either encoding. The length of a delimiter is forced to
  // 0, so a stray number there cannot move the position.
  if (tag == kItemTag || tag == kItemDelimTag || tag == kSeqDelimTag) {
    vr = tag == kItemTag ? kVRItem : tag == kItemDelimTag ? kVRItemDelim : kVRSeqDelim;
    if ((err = Read(pos, 4, b)) != media::noErr) return err;
    length = U32(b, big);
    if (vr != kVRItem) length = 0;
  } else if (explicitVR) {
    if ((err = Read(pos, 2, b)) != media::noErr) return err;
    vr = VRNumberFromCode(static_cast<uint16_t>((b[0] << 8) | b[1]));
    // Inside the meta group this error is what makes ReadPreambleAndMeta try again with implicit
    // VR.
    if (vr == kVRUnknown && tag != kPixelDataTag) return media::codecBadDataErr;
    if (VRHasLongLength(vr)) {
      // The long form has two reserved bytes and then a 32-bit length; the short form below has a
      // 16-bit length directly after the VR.
      if ((err = Read(pos, 2, b)) != media::noErr) return err;
      if ((err = Read(pos, 4, b)) != media::noErr) return err;
      length = U32(b, big);
      if (length == kUndefinedLength && (vr == kVRUT || vr == kVRUC || vr == kVRUR))
        return media::codecBadDataErr;
      if (vr == kVRUN && length != kUndefinedLength && inDictionary && !big) {
        // A standard element written as UN (anonymizers do this) is read as what it is.
        const int32_t known = VRNumberFromCode(kDicomDataDictionary[dictIndex].vr);
        if (known != kVRUnknown && known != kVRSQ && known != kVRNone) vr = known;
      }
    } else {
      if ((err = Read(pos, 2, b)) != media::noErr) return err;
      length = U16(b, big);
    }
  } else {
    if (inDictionary) vr = VRNumberFromCode(kDicomDataDictionary[dictIndex].vr);
    if (tag == kPixelDataTag) vr = kVROW;
    if ((err = Read(pos, 4, b)) != media::noErr) return err;
    length = U32(b, big);
  }
  // No value can be longer than all the data, so this catches a misread header early. Pixel data
  // is exempt: LayOutPixelFrames counts the frames that are really there when the data is cut
  // short.
  if (length != kUndefinedLength && length > header_.dataSize && !IsFramePixelTag(tag))
    return media::codecBadDataErr;
  // A probe gives up once it is 1024 bytes in with fewer than five known elements, which bounds
  // the work spent on other kinds of files.
  if (header_.mode == kModeProbe && pos >= 1024 && header_.countedElements < 5) {
    header_.countedElements = -1;
    return media::codecBadDataErr;
  }
  *vrOut = vr;
  *lengthOut = length;
  return media::noErr;
}

// Decides whether an element is stepped over and by how many bytes from its value. The full and
// headers modes skip nothing here. For a group length element the skip can cover the rest of its
// group.
void DicomDataSetReader::SkipDecision(int32_t vr, uint16_t group, uint16_t element,
                                      uint64_t valuePos, uint32_t length, int depth,
                                      bool explicitVR, bool big, bool* skip, uint64_t* skipLength) {
  *skip = false;
  *skipLength = 0;
  const int32_t mode = header_.mode;
  // An undefined length cannot be skipped by its length: such elements are read as they come.
  const uint64_t byLength = length == kUndefinedLength ? 0 : length;
  if (mode == kModeFull || mode == kModeHeaders) return;
  if (mode < kModeFull || mode > kModeLocate) {
    *skip = true;
    *skipLength = byLength;
    return;
  }
  const bool dicomdir = header_.sopClassKind == static_cast<int32_t>('UNKO');
  bool groupSkip = false;
  // Element 0000 holds the number of bytes in the rest of its group, so one read can step over a
  // whole unwanted group.
  if (element == 0x0000 && group != 0xFFFE) {
    if (mode == kModeLocate) {
      groupSkip = group != 0x0002 && group != (header_.targetTag >> 16);
    } else {
      bool exempt;
      if (depth == 1) {
        exempt = dicomdir
                     ? (group == 0x0002 || group == 0x0004)
                     : (group == 0x0002 || group == 0x0008 || group == 0x0010 || group == 0x0018 ||
                        group == 0x0028 || group == 0x0054 || group == 0x7FE0);
      } else {
        exempt = group == 0x0002 || group == 0x0028;
        // Sequences and items each add a level. In a DICOMDIR the elements of a directory record
        // are at depth 3, among them the icon sequence of group 0088, and the elements of the icon
        // itself are at depth 5.
        if (dicomdir)
          exempt = group == 0x0002 || (group == 0x0088 && depth == 3) ||
                   ((group == 0x0028 || group == 0x7FE0) && depth == 5);
      }
      groupSkip = !exempt;
    }
  }
  // Until the group's length is confirmed, only this element is skipped, and the rest of the group
  // is then judged element by element.
  if (groupSkip) {
    *skip = true;
    *skipLength = byLength;
    if (length != 4) return;
    uint8_t b[8];
    uint64_t p = valuePos;
    if (Read(p, 4, b) != media::noErr) return;
    // With the value at 1000 and a group length of 240, the group ends at 1244 and the skip is 244
    // bytes. The jump is taken only if the data ends exactly there, or if an item delimiter or the
    // group length element of a higher group stands there. A wrong group length therefore does not
    // lose the position in the stream.
    const uint64_t end = valuePos + 4 + U32(b, big);
    if (end == header_.dataSize) {
      *skipLength = end - valuePos;
      return;
    }
    p = end;
    if (Read(p, 8, b) != media::noErr) return;
    const uint16_t g = U16(b, big), e = U16(b + 2, big);
    bool confirmed = false;
    if (g == 0xFFFE && e == 0xE00D) {
      confirmed = true;
    } else if (g > group && e == 0x0000) {
      confirmed =
          explicitVR ? (b[4] == 'U' && b[5] == 'L' && U16(b + 6, big) == 4) : U32(b + 4, big) == 4;
    }
    if (confirmed) *skipLength = end - valuePos;
    return;
  }
  if (mode == kModeLocate) return;
  // Filtered mode.
  if (IsQuickParseTag(group, element) || vr == kVRSQ || IsItemOrDelimiter(vr)) return;
  if (length == kUndefinedLength) return;
  *skip = true;
  *skipLength = byLength;
}

// Reads the children of a sequence or item until the defined length is used up, a delimiter is met
// or the data ends. firstOut receives the chain on errors too, which lets LayOutPixelFrames keep
// fragments read before the damage; endPos is set only when the walk finished or ran out of data.
media::OSErr DicomDataSetReader::ReadNested(RecIndex parent, uint64_t start, uint32_t length,
                                            int depth, uint64_t* endPos, RecIndex* firstOut) {
  const bool undefined = length == kUndefinedLength;
  const uint64_t end = undefined ? header_.dataSize : start + length;
  uint64_t pos = start;
  RecIndex first = kNoRecord, last = kNoRecord;
  media::OSErr result = media::noErr;
  // The fragments of encapsulated pixel data, read for their headers only.
  const bool fragments = undefined && depth == 2 && parent != kNoRecord &&
                         parent == header_.pixelData && header_.mode == kModeHeaders &&
                         header_.sopClassKind != static_cast<int32_t>('UNKO');
  bool far = false;
  while (true) {
    if (!undefined && pos == end) break;
    // Without a delimiter an undefined length was cut off, which is reported as eofErr. A defined
    // length that reaches beyond the data just stops here.
    if (pos >= header_.dataSize) {
      if (undefined) result = media::eofErr;
      break;
    }
    RecIndex made = kNoRecord;
    Stop stop;
    const media::OSErr err = fragments && ReadFragmentItem(pos, parent, &far, &made)
                                 ? media::noErr
                                 : ReadElement(pos, depth, parent, false, false, &made, &stop);
    // The incomplete child stays in the chain, so what could be read of it remains reachable.
    if (err == media::eofErr) {
      if (made != kNoRecord) Append(made, parent, &first, &last);
      result = media::eofErr;
      break;
    }
    if (err != media::noErr) {
      *firstOut = first;
      return err;
    }
    if (made != kNoRecord) {
      Append(made, parent, &first, &last);
      const int32_t vr = Rec(made).vr;
      // The delimiter is appended as a record before the walk ends. GroupFragmentsIntoFrames and
      // BuildFrameArrays recognise the end of the fragments by it.
      if (undefined && (vr == kVRItemDelim || vr == kVRSeqDelim)) break;
    }
    if (stop.accept || stop.end) break;
    if (header_.pendingJump != 0) {
      // Filtered DICOMDIR reading: go on at the next record to visit, forward only.
      const uint64_t jump = header_.pendingJump;
      // The request is cleared before it is judged, so it cannot act at another level later. It is
      // followed only between directory records and only forward within the sequence, so offsets
      // that point back cannot make the walk circle.
      header_.pendingJump = 0;
      if (parent != kNoRecord && Rec(parent).Tag() == TagKey(dicom::tag::DirectoryRecordSequence) &&
          jump > pos && jump < end)
        pos = jump;
    }
    // A child that ran past the end of its parent shows that one of the two lengths is wrong.
    if (!undefined && pos > end) {
      *firstOut = first;
      return media::codecBadDataErr;
    }
  }
  *firstOut = first;
  *endPos = pos;
  return result;
}

// What ReadElement makes of a fragment item or the sequence delimitation in the headers mode,
// from one read of the header and the fragment's first two bytes (which tell a JPEG frame's
// start): after a fragment larger than the read window that read goes alone, without refilling
// the window. False, with nothing read or made, for anything else: ReadElement then reads it.
bool DicomDataSetReader::ReadFragmentItem(uint64_t& pos, RecIndex parent, bool* far,
                                          RecIndex* made) {
  const uint64_t size = header_.dataSize;
  if (pos > size || size - pos < 8) return false;
  uint8_t b[10];
  // Eight bytes are the item header and two more the start of the fragment. At the very end of the
  // data only the header may fit, and then no lead bytes are recorded.
  const size_t n = size - pos >= 10 ? 10 : 8;
  uint64_t p = pos;
  if ((*far ? ReadSparse(p, n, b) : Read(p, n, b)) != media::noErr) return false;
  const bool big = header_.byteOrder == 1;
  const uint16_t group = U16(b, big), element = U16(b + 2, big);
  const bool item = group == 0xFFFE && element == 0xE000;
  if (!item && !(group == 0xFFFE && element == 0xE0DD)) return false;
  uint32_t length = U32(b + 4, big);
  if (item && (length == kUndefinedLength || length > size)) return false;
  if (!item) length = 0;
  // Past the budget ReadElement reads it, and refuses the data set.
  if (elementRecords_ >= elementRecordLimit_) return false;
  bool found = false;
  const size_t dictIndex = LookUpDicomTag(group, element, &found);
  if (found) ++header_.countedElements;
  (void)TakeElementRecord();  // room was checked above
  const RecIndex r = NewRecord();
  auto& e = Rec(r);
  e.group = group;
  e.element = element;
  e.vr = item ? kVRItem : kVRSeqDelim;
  e.length = length;
  e.valueCount = 1;
  e.dictIndex = found ? static_cast<int32_t>(dictIndex) : -1;
  e.elementPos = pos;
  e.valuePos = pos + 8;
  e.depth = 2;
  e.parent = parent;
  // GroupFragmentsIntoFrames looks at these two bytes to find frame starts and so needs no further
  // read for this fragment.
  if (item && length >= 2 && n == 10) {
    e.leadRead = true;
    e.lead[0] = b[8];
    e.lead[1] = b[9];
  }
  // A length running past the data needs no check here: ReadNested then finds pos at or beyond the
  // end and reports eofErr. pos is changed nowhere earlier, so a false result leaves it for
  // ReadElement.
  pos = e.valuePos + length;
  *far = length >= kReadWindow;
  *made = r;
  return true;
}

// Reads children for sequences, items and undefined lengths, and a plain value otherwise. Either
// way pos ends up behind the content, and the record is marked as having children even when
// reading them failed part-way.
media::OSErr DicomDataSetReader::ReadElementContent(RecIndex r, uint64_t& pos) {
  const auto& e0 = Rec(r);
  const bool isSequence = e0.vr == kVRSQ || e0.vr == kVRItem;
  if (isSequence || e0.length == kUndefinedLength) {
    if (!isSequence && header_.locatingInPixelData) return media::codecUnimpErr;
    // UN of undefined length is a sequence written in implicit VR little endian; so is an
    // element whose VR nothing tells (a private one in an implicit VR file): only a sequence
    // can have an undefined length there.
    const bool unSequence = e0.vr == kVRUN;
    if (unSequence || e0.vr == kVRUnknown) Rec(r).vr = kVRSQ;
    // e0 is a reference, so an element whose VR was just changed to SQ is noted here as well.
    if (e0.vr == kVRSQ) header_.lastSequenceTag = e0.Tag();
    RecIndex first = kNoRecord;
    uint64_t endPos = e0.valuePos;
    // The nested content of a UN sequence has its own encoding. The outer one is put back before
    // errors are looked at, so the following elements are read correctly in each case.
    const int32_t savedOrder = header_.byteOrder, savedEncoding = header_.vrEncoding;
    if (unSequence) header_.byteOrder = 0, header_.vrEncoding = 0;
    const media::OSErr err = ReadNested(r, e0.valuePos, e0.length, e0.depth + 1, &endPos, &first);
    header_.byteOrder = savedOrder, header_.vrEncoding = savedEncoding;
    auto& e = Rec(r);
    e.valueKind = kValueChildren;
    e.firstChild = first;
    if (e.valueCount < 0) e.valueCount = 1;
    pos = endPos;
    return err;
  }
  const uint64_t valuePos = e0.valuePos;
  const uint32_t length = e0.length;
  media::OSErr err = media::noErr;
  if (Rec(r).valueKind == kValueNone) err = LoadElementValue(r);
  pos = valuePos + length;
  return err;
}

// Sets how many values an element holds. A dictionary multiplicity with a fixed upper bound
// settles it from the dictionary, using the lower bound; otherwise binary VRs divide the length by
// the value size, so a US of 6 bytes holds 3, and text is scanned for separators.
media::OSErr DicomDataSetReader::ComputeValueCount(RecIndex r) {
  auto& e = Rec(r);
  if (e.dictIndex >= 0) {
    const auto& d = kDicomDataDictionary[static_cast<size_t>(e.dictIndex)];
    if (d.vmMax < kVmN) {
      e.valueCount = static_cast<int32_t>(d.vmMin);
      return media::noErr;
    }
  }
  switch (e.vr) {
    case kVRNone:
    case kVROB:
    case kVROF:
    case kVROW:
    case kVRSQ:
    case kVRUN:
    case kVRItem:
    case kVRItemDelim:
    case kVRSeqDelim:
    case kVROD:
    case kVROL:
    case kVROV:
      e.valueCount = 1;
      return media::noErr;
    case kVRAS:
    case kVRAT:
    case kVRFL:
    case kVRSL:
    case kVRUL:
      e.valueCount = static_cast<int32_t>(e.length / 4);
      return media::noErr;
    case kVRFD:
    case kVRSV:
    case kVRUV:
      e.valueCount = static_cast<int32_t>(e.length / 8);
      return media::noErr;
    case kVRSS:
    case kVRUS:
    case kVRU2:
    case kVRU3:
      e.valueCount = static_cast<int32_t>(e.length / 2);
      return media::noErr;
    default:
      break;
  }
  if (IsTextVR(e.vr) || e.vr == kVRO2) {
    if (e.valueKind != kValueBytes || e.bytesUnread) return media::codecBadDataErr;
    // Values are separated by backslashes, so 1\2\3 counts as 3. Scanning stops at a NUL, and an
    // empty text counts as one value.
    int32_t count = 1;
    const size_t n = std::min<size_t>(e.length, e.bytes.size());
    for (size_t i = 0; i < n && e.bytes[i] != 0; ++i)
      if (e.bytes[i] == '\\') ++count;
    e.valueCount = count;
    return media::noErr;
  }
  e.valueCount = -1;
  return media::noErr;
}

// Loads a value once: single numbers up to 32 bits go into cell, the rest into bytes. Sequences
// and items are left alone, and a record that already has a value is refused, so callers test
// valueKind or use EnsureValue.
media::OSErr DicomDataSetReader::LoadElementValue(RecIndex r) {
  auto& e = Rec(r);
  if (e.vr == kVRSQ || IsItemOrDelimiter(e.vr)) return media::noErr;
  if (e.valueKind != kValueNone) return media::codecBadDataErr;
  const bool big = BigEndianValue(e);
  media::OSErr err = media::noErr;
  if (e.countSource == 1) {
    err = ComputeValueCount(r);
    if (err != media::noErr) return err;
  }
  auto readBytes = [&](size_t n) -> media::OSErr {
    // The length is checked against the data before the buffer is allocated, so a false length
    // cannot cause a huge allocation. The buffer has one zero byte more than the value, which ends
    // text and means bytes.size() is the length plus one.
    if (e.valuePos > header_.dataSize || n > header_.dataSize - e.valuePos) return media::eofErr;
    std::vector<uint8_t> buf(n + 1, 0);
    uint64_t p = e.valuePos;
    const media::OSErr rerr = Read(p, n, buf.data());
    if (rerr != media::noErr) return rerr;
    e.bytes = std::move(buf);
    e.valueKind = kValueBytes;
    return media::noErr;
  };
  auto readScalar = [&](size_t size) -> media::OSErr {
    uint8_t b[4] = {0, 0, 0, 0};
    // A value shorter than its type is read as far as it goes, and the zeroed buffer supplies the
    // rest; of a longer one only the first number is read. Either case sets bit 0 of
    // mismatchFlags.
    const size_t n = std::min<size_t>(size, e.length);
    uint64_t p = e.valuePos;
    const media::OSErr rerr = Read(p, n, b);
    if (rerr != media::noErr) return rerr;
    if (e.length != size) header_.mismatchFlags |= 1;
    if (size == 4) {
      e.cell = U32(b, big);
    } else {
      e.cell = U16(b, big);
    }
    e.valueKind = kValueScalar;
    return media::noErr;
  };
  const uint32_t tag = e.Tag();
  // Several binary values stay as raw bytes in the byte order of the data, so whoever reads them
  // must convert each one.
  if (e.valueCount > 1 && e.countSource == 1) {
    err = readBytes(e.length);
  } else if (IsFramePixelTag(tag)) {
    if (e.length != kUndefinedLength && header_.mode == kModeHeaders) {
      // The record is marked as bytes that are not in memory. ValueText and ComputeValueCount test
      // bytesUnread before they touch the vector.
      e.valueKind = kValueBytes;
      e.bytesUnread = true;
    }
  } else if (e.length == kUndefinedLength) {
    // Nothing to load: such an element is read as nested content.
  } else {
    switch (e.vr) {
      case kVRAT:
        if (e.length >= 4) err = readBytes(e.length);
        break;
      case kVRFL:
      case kVRSL:
      case kVRUL:
        err = readScalar(4);
        break;
      case kVRSS:
      case kVRUS:
        err = readScalar(2);
        break;
      // Too short a value is left unloaded and without an error, so success here does not promise
      // that valueKind is set. AT above behaves the same way.
      case kVRFD:
        if (e.length >= 8) err = readBytes(e.length);
        break;
      default:
        err = readBytes(e.length);
        break;
    }
  }
  if (err != media::noErr) return err;
  if (e.countSource == 2) err = ComputeValueCount(r);
  return err;
}

// Gives the first value of a text, trimmed: a stored DERIVED\SECONDARY yields DERIVED. An element
// that cannot be loaded or holds no bytes gives an empty view. The view points into the record and
// must not be kept after the record is dropped.
std::string_view DicomDataSetReader::ValueText(RecIndex r) {
  if (EnsureValue(r) != media::noErr) return {};
  const auto& e = Rec(r);
  if (e.valueKind != kValueBytes || e.bytesUnread) return {};
  std::string_view s = Trimmed(e.bytes);
  const size_t bs = s.find('\\');
  if (bs != std::string_view::npos) s = s.substr(0, bs);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Copies values into header_ that steer how later elements and frames are read. Unreadable values
// leave the field as it was.
media::OSErr DicomDataSetReader::ApplySpecialRules(RecIndex r) {
  const uint32_t tag = Rec(r).Tag();
  // Zero is ignored, so an empty element does not wipe an earlier value. The size test is 3
  // because loaded bytes include the extra zero: two bytes of value make a vector of three.
  auto u16 = [&](uint16_t* out) {
    if (EnsureValue(r) != media::noErr) return;
    const auto& e = Rec(r);
    if (e.valueKind == kValueScalar && e.cell != 0) *out = static_cast<uint16_t>(e.cell);
    if (e.valueKind == kValueBytes && e.bytes.size() >= 3) {
      const uint16_t v = U16(e.bytes.data(), BigEndianValue(e));
      if (v != 0) *out = v;
    }
  };
  switch (tag) {
    case TagKey(dicom::tag::MediaStorageSOPClassUID): {
      const std::string_view uid = ValueText(r);
      if (uid == "1.2.840.10008.1.3.10")
        header_.sopClassKind = 'UNKO';
      else if (uid == "1.2.840.10008.3.1.2.2.1")
        header_.sopClassKind = 'UNKP';
      else if (uid == "1.2.840.10008.3.1.2.3.1")
        header_.sopClassKind = 'UNKQ';
      else if (uid == "1.2.840.10008.3.1.2.3.2")
        header_.sopClassKind = 'UNKR';
      break;
    }
    case TagKey(dicom::tag::TransferSyntaxUID): {
      const dicom::TransferSyntax* syntax = dicom::FindTransferSyntax(ValueText(r));
      // The pointer is stored even when it is null. In that case byte order and encoding stay
      // unknown and DecideEncoding determines them.
      header_.syntax = syntax;
      if (syntax == nullptr || syntax->parserIndex == dicom::kNoParserIndex) break;
      header_.transferSyntaxIndex = syntax->parserIndex;
      header_.pixelDataKind = syntax->form == dicom::PixelDataForm::kEncapsulated ? 2 : 1;
      // JPEG 2000's byte order and encoding are read from the data set itself.
      if (IsJpeg2000(syntax)) break;
      header_.byteOrder = syntax->bigEndian ? 1 : 0;
      header_.vrEncoding = syntax->explicitVR ? 1 : 0;
      if (syntax->form == dicom::PixelDataForm::kDeflated) header_.deflated = true;
      break;
    }
    case TagKey(dicom::tag::SamplesPerPixel):
      u16(&header_.samplesPerPixel);
      break;
    case TagKey(dicom::tag::PhotometricInterpretation):
      // Native YBR_FULL_422 keeps two samples per pixel.
      header_.ybr422 = ValueText(r) == "YBR_FULL_422";
      break;
    case TagKey(dicom::tag::Rows):
      u16(&header_.rows);
      break;
    case TagKey(dicom::tag::Columns):
      u16(&header_.columns);
      break;
    case TagKey(dicom::tag::NumberOfFrames): {
      // strtol needs a terminated string, which a trimmed view does not promise, hence the copy.
      // Negative numbers become 0, and text that is no number gives 0 as well.
      const std::string text(ValueText(r));
      const long v = std::strtol(text.c_str(), nullptr, 10);
      header_.declaredFrames = static_cast<uint32_t>(std::clamp<long>(v, 0, INT32_MAX));
      break;
    }
    case TagKey(dicom::tag::BitsAllocated): {
      uint16_t v = 0;
      u16(&v);
      // The two fields differ only when Bits Stored, the next tag, turns out to be 8. With 16
      // allocated and 8 stored, bitsEffective is 8 and bitsAsRead 16, and LayOutPixelFrames picks
      // between them by the amount of data.
      if (v != 0) header_.bitsEffective = header_.bitsAsRead = v;
      break;
    }
    case TagKey(dicom::tag::BitsStored): {
      uint16_t v = 0;
      u16(&v);
      if (v == 8) header_.bitsEffective = 8;
      break;
    }
    case TagKey(dicom::tag::PixelRepresentation): {
      // Zero is a meaningful value here (unsigned), so the u16 helper, which ignores zero, cannot
      // be used; 0xFFFF stands for no value.
      uint16_t v = 0xFFFF;
      if (EnsureValue(r) == media::noErr && Rec(r).valueKind == kValueScalar)
        v = static_cast<uint16_t>(Rec(r).cell);
      if (v != 0xFFFF) header_.pixelRepresentation = v;
      break;
    }
    case kPixelDataTag:
    case TagKey(dicom::tag::FloatPixelData):
    case TagKey(dicom::tag::DoubleFloatPixelData): {
      const auto& e = Rec(r);
      // Pixel data inside an item, such as an icon, does not become the pixel data of the data
      // set.
      if (e.depth != 1) break;
      header_.pixelDataSeen = true;
      header_.pixelData = r;
      header_.pixelDataPos = e.valuePos;
      if (e.length == kUndefinedLength) {
        header_.pixelDataLength = 0;
        header_.pdValue = 1;
      } else {
        header_.pixelDataLength = e.length;
        header_.pdValue = 0;
      }
      break;
    }
    default:
      break;
  }
  return media::noErr;
}

// Lets the filtered parse of a DICOMDIR leave out records by following their next offsets. It
// collects the latest offset for each record type and, once an IMAGE record has been read
// completely, asks ReadNested to jump through pendingJump.
void DicomDataSetReader::FollowDirectoryLinks(RecIndex r) {
  auto& e = Rec(r);
  const uint32_t tag = e.Tag();
  if (tag == TagKey(dicom::tag::OffsetOfTheNextDirectoryRecord) && EnsureValue(r) == media::noErr &&
      e.valueKind == kValueScalar) {
    // This offset (0004,1400) precedes the record type (0004,1430) in the stream, so when the type
    // arrives resumePos belongs to the same record.
    header_.resumePos = e.cell;  // the current record's next offset
    return;
  }
  if (tag == TagKey(dicom::tag::DirectoryRecordType)) {
    const std::string_view type = ValueText(r);
    const uint32_t next = static_cast<uint32_t>(header_.resumePos);
    if (type == "PATIENT")
      header_.nextPatient = next;
    else if (type == "STUDY")
      header_.nextStudy = next;
    else if (type == "SERIES") {
      header_.nextSeries = next;
      header_.seriesSkip = false;
    } else if (type == "IMAGE") {
      header_.nextImage = next;
    }
    return;
  }
  if (e.vr == kVRItem && e.parent != kNoRecord &&
      Rec(e.parent).Tag() == TagKey(dicom::tag::DirectoryRecordSequence)) {
    // A whole directory record has been read: after an IMAGE record without an icon, continue
    // at the next record to visit.
    RecIndex c = FirstChild(r);
    bool isImage = false, hasIcon = false;
    for (; c != kNoRecord; c = Rec(c).next) {
      if (Rec(c).Tag() == TagKey(dicom::tag::DirectoryRecordType) && ValueText(c) == "IMAGE")
        isImage = true;
      if (Rec(c).Tag() == TagKey(dicom::tag::IconImageSequence)) hasIcon = true;
    }
    if (isImage && !hasIcon) {
      // The nearest level comes first: the next image, then the next series, study and patient.
      // For the last image of a series nextImage is 0, so with nextSeries 5000 the walk goes on at
      // 5000.
      const uint32_t candidates[] = {header_.nextImage, header_.nextSeries, header_.nextStudy,
                                     header_.nextPatient};
      uint64_t jump = 0;
      for (uint32_t c2 : candidates)
        if (c2 != 0) {
          jump = c2;
          break;
        }
      // Only a target behind this record and inside the data is taken; otherwise seriesSkip notes
      // that there was nowhere to jump.
      if (jump != 0 && jump > e.elementPos && jump < header_.dataSize) {
        header_.pendingJump = jump;
      } else {
        header_.seriesSkip = true;
      }
    }
  }
}

// Loads a plain value on first use and does nothing if it is already there. Success does not mean
// that there is a value: sequences, items and undefined lengths also return noErr, so callers
// check valueKind.
media::OSErr DicomDataSetReader::EnsureValue(RecIndex r) {
  auto& e = Rec(r);
  if (e.valueKind != kValueNone || e.vr == kVRSQ || IsItemOrDelimiter(e.vr) ||
      e.length == kUndefinedLength)
    return media::noErr;
  return LoadElementValue(r);
}

// Like EnsureValue, but it also reads the children of sequences and items that the headers mode
// stepped over. Top-level pixel data is left to the frame layout functions. Truncated content
// counts as success with the children that could be read.
media::OSErr DicomDataSetReader::EnsureContent(RecIndex r) {
  auto& e = Rec(r);
  if (e.valueKind != kValueNone) return media::noErr;
  if (IsFramePixelTag(e.Tag()) && e.depth == 1) return media::noErr;
  if (e.vr == kVRSQ || e.vr == kVRItem || e.length == kUndefinedLength) {
    uint64_t pos = e.valuePos;
    const int32_t savedMode = header_.mode;
    const media::OSErr err = ReadElementContent(r, pos);
    header_.mode = savedMode;
    return err == media::eofErr ? media::noErr : err;
  }
  return EnsureValue(r);
}

// Looks through one level only: the top-level list when parent is kNoRecord, else the direct
// children of parent, which are read first if necessary. The first match wins. On failure out is
// kNoRecord.
media::OSErr DicomDataSetReader::Find(RecIndex parent, uint32_t tag, RecIndex* out) {
  *out = kNoRecord;
  RecIndex c = first_;
  if (parent != kNoRecord) {
    const media::OSErr err = EnsureContent(parent);
    if (err != media::noErr) return err;
    c = FirstChild(parent);
  }
  // A chain can hold no more links than there are records, so the guard ends the search even if
  // the links form a loop.
  size_t guard = recordCount_ + 1;
  for (; c != kNoRecord && guard > 0; c = Rec(c).next, --guard) {
    if (Rec(c).signature != 'DELM') return kBadElement;
    if (Rec(c).Tag() == tag) {
      *out = c;
      return media::noErr;
    }
  }
  return kElementNotFound;
}

// ---------------------------------------------------------------------------------------------
// Pixel data frames

// The most frames encapsulated data of `room` bytes (from the offset table on) can hold: each
// takes an item header and its codec's smallest stream.
uint64_t DicomDataSetReader::MostEncapsulatedFrames(uint64_t room, uint32_t tableLength) const {
  const dicom::TransferSyntax* syntax = header_.syntax;
  uint64_t smallest = 0;
  if (syntax != nullptr && syntax->stream == dicom::FrameStream::kRle)
    smallest = 64;  // an RLE frame starts with its 64-byte segment table
  else if (IsJpegFamily(syntax) || IsJpeg2000(syntax))
    smallest = 4;  // a JPEG stream's start and end markers
  const uint64_t frames = tableLength <= room ? room - tableLength : 0;
  // Each frame needs at least an 8-byte item header. With 1000 bytes of room and a 40-byte table,
  // RLE data can hold 960 / 72 = 13 frames and JPEG data 960 / 12 = 80. For an unknown syntax only
  // the header is counted.
  return frames / (8 + smallest);
}

// Creates one record per frame below the pixel data element. Encapsulated frames come from the
// offset table or, when it is empty, from grouping the fragments; native frames are computed from
// the image dimensions. The declared count is corrected on the way, so Rows, Columns, Bits
// Allocated and Number of Frames must have been read before.
media::OSErr DicomDataSetReader::LayOutPixelFrames(RecIndex pixel, bool lazy) {
  const bool dicomdir = header_.sopClassKind == static_cast<int32_t>('UNKO');
  const bool big = header_.byteOrder == 1;
  const uint64_t valuePos = Rec(pixel).valuePos;
  const uint32_t length = Rec(pixel).length;
  uint8_t b[4];
  uint64_t pos = valuePos;
  // Native data whose first bytes happen to look like an item tag has a defined length;
  // encapsulated data never has.
  const bool encapsulated = length == kUndefinedLength && Read(pos, 4, b) == media::noErr &&
                            U16(b, big) == 0xFFFE && U16(b + 2, big) == 0xE000;
  if (encapsulated) {
    if (Read(pos, 4, b) != media::noErr) return media::noErr;
    uint32_t tableLength = U32(b, big);
    header_.offsetTablePos = pos;
    if (!dicomdir) {
      if (tableLength == kUndefinedLength) tableLength = 0;
      // The table has one 4-byte entry per frame, so its length overrides Number of Frames: 40
      // bytes mean 10 frames.
      if (tableLength != 0) header_.declaredFrames = tableLength / 4;
    }
    header_.pixelDataKind = 2;
    // A claim of more frames than the data could hold is not believed: the frames are counted
    // now, so that no caller sets up records for frames that cannot exist.
    const uint64_t room = header_.dataSize - std::min(header_.dataSize, pos);
    const bool overclaimed =
        !dicomdir && header_.declaredFrames > MostEncapsulatedFrames(room, tableLength);
    const bool layOutNow = (header_.optionFlags & 1) != 0 || overclaimed;
    // With a believable count the work ends here. LayOutFramesOnDemand later sets bit 0 of
    // optionFlags and calls again to get the frame records.
    if (!layOutNow && header_.declaredFrames != 0) return media::noErr;
    if (tableLength > room) {
      if (!overclaimed || (header_.optionFlags & 1) != 0) return media::codecBadDataErr;
      // Read only for its count: a table that runs past the data leaves no frame, and one
      // frame stays to say why it cannot be drawn.
      header_.framesPresent = 0;
      header_.declaredFrames = 1;
      return media::noErr;
    }

    // The offset table gets a record of its own as the first child, and the frames follow it in
    // the chain. BuildFrameArrays steps over it for this reason.
    const RecIndex table = NewRecord();
    {
      auto& t = Rec(table);
      t.group = 0xFFFE;
      t.element = 0xE000;
      t.vr = kVRItem;
      t.length = tableLength;
      t.valueCount = 1;
      t.elementPos = valuePos;
      t.valuePos = pos;
      t.depth = 2;
      t.parent = pixel;
      bool found = false;
      t.dictIndex = static_cast<int32_t>(
          LookUpDicomTag(dicom::tag::Item.group, dicom::tag::Item.element, &found));
      if (!found) t.dictIndex = -1;
    }
    Rec(pixel).valueKind = kValueChildren;
    Rec(pixel).firstChild = table;
    header_.firstFrame = table;
    if (tableLength > 0) {
      if (layOutNow) {
        encapsulatedDone_ = true;
        RecIndex last = table;
        // Frames it cannot place are absent.
        (void)FramesFromOffsetTable(table, tableLength, &last);
        if (overclaimed)
          header_.declaredFrames =
              std::max<uint32_t>(std::min(header_.declaredFrames, header_.framesPresent), 1);
      }
      return media::noErr;
    }
    // No offset table: read the fragments up to the sequence delimitation and group them.
    encapsulatedDone_ = true;
    RecIndex first = kNoRecord;
    uint64_t endPos = pos;
    const media::OSErr err = ReadNested(pixel, pos, kUndefinedLength, 2, &endPos, &first);
    if (err == media::noErr) pixelDataEnd_ = endPos;
    const bool ranOut = err == media::eofErr;
    if (err != media::noErr && !ranOut) {
      // Fragments read before damaged data are kept and grouped; an error before the first
      // fragment is returned.
      if (!(err == media::codecBadDataErr && first != kNoRecord)) {
        Rec(table).next = kNoRecord;
        return err;
      }
    }
    // The links to the table must be in place before grouping, because GroupFragmentsIntoFrames
    // takes the first fragment's prev as the record that stands before the first frame.
    Rec(table).next = first;
    if (first != kNoRecord) Rec(first).prev = table;
    uint32_t count = 0;
    // Frames it cannot group are absent.
    if (first != kNoRecord) (void)GroupFragmentsIntoFrames(first, ranOut, &count);
    header_.framesPresent = count;
    // A claim of more frames than the fragments hold would make callers set up frames that
    // do not exist; a damaged stream keeps one frame, which then says why it cannot be drawn.
    if (!dicomdir && header_.declaredFrames == 0) header_.declaredFrames = count;
    if (!dicomdir && header_.declaredFrames > count)
      header_.declaredFrames = std::max<uint32_t>(count, 1);
    return media::noErr;
  }

  // Native.
  const uint16_t samples =
      header_.ybr422 && header_.samplesPerPixel == 3 ? 2 : header_.samplesPerPixel;
  // A 512 x 512 frame of 16 bits and one sample is 4,194,304 bits or 524,288 bytes. A one-bit
  // frame of 10 x 10 is 100 bits, rounded up to 13 bytes.
  const uint64_t frameBits =
      uint64_t{header_.bitsEffective} * header_.rows * header_.columns * samples;
  uint64_t frameSize = (frameBits + 7) / 8;
  const uint64_t available = header_.dataSize > valuePos ? header_.dataSize - valuePos : 0;
  if (header_.bitsEffective != header_.bitsAsRead) {
    const uint64_t asRead =
        (uint64_t{header_.bitsAsRead} * header_.rows * header_.columns * samples + 7) / 8;
    // Eight stored bits may sit in 8 or in 16 allocated ones. For 100 x 100 pixels that is 10,000
    // or 20,000 bytes; if the data has room for exactly one frame of the larger size, the larger
    // size is taken.
    if (asRead != 0 && available / asRead == 1) frameSize = asRead;
  }
  if (frameSize == 0) {
    // Frames of no pixels hold nothing to count by: one stays, to say it cannot be drawn.
    if (!dicomdir) header_.declaredFrames = std::min<uint32_t>(header_.declaredFrames, 1);
    return media::noErr;
  }
  // One-bit frames (segmentations) follow each other bit after bit: frame i starts at bit
  // i x frameBits, inside a byte when frameBits is no multiple of 8, and its record covers the
  // bytes that hold its bits.
  const bool packed = header_.bitsEffective == 1 && frameBits % 8 != 0;
  // Counts the frames the data really has room for, whatever the element's length or Number of
  // Frames claims.
  uint64_t present = packed ? available * 8 / frameBits : available / frameSize;
  if (length == 0 || length == kUndefinedLength) {
    header_.pixelDataLength = static_cast<uint32_t>(std::min<uint64_t>(
        packed ? (frameBits * present + 7) / 8 : frameSize * present, UINT32_MAX));
  } else if (header_.declaredFrames == 0) {
    header_.declaredFrames =
        static_cast<uint32_t>(packed ? uint64_t{length} * 8 / frameBits : length / frameSize);
  }
  uint64_t count;
  if (header_.declaredFrames != 0) {
    // The claim may be smaller than the data, in which case the surplus gets no records.
    count = std::min<uint64_t>(header_.declaredFrames, present);
  } else {
    count = present;
    header_.declaredFrames = static_cast<uint32_t>(std::min<uint64_t>(present, UINT32_MAX));
  }
  // Records for more frames than the memory budget gives one file are not laid out: the file
  // shows its first frames, and says how many it holds.
  const uint64_t kept = std::min({count, kMaxNativeFrames, uint64_t{MostFramesOfOneFile()}});
  if (!dicomdir && kept < count)
    header_.framesInFile = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
  count = kept;
  header_.framesPresent = static_cast<uint32_t>(count);
  // A claim beyond the data would make callers set up frames that do not exist; truncated data
  // keeps one frame, which then says why it cannot be drawn.
  if (!dicomdir && header_.declaredFrames > count)
    header_.declaredFrames = static_cast<uint32_t>(std::max<uint64_t>(count, 1));
  bool found = false;
  size_t itemIndex = LookUpDicomTag(dicom::tag::Item.group, dicom::tag::Item.element, &found);
  RecIndex first = kNoRecord, last = kNoRecord;
  for (uint64_t i = 0; i < count; ++i) {
    const RecIndex f = NewRecord();
    auto& fr = Rec(f);
    fr.group = 0xFFFE;
    fr.element = 0xE000;
    fr.vr = kVRNativeFrame;
    fr.dictIndex = found ? static_cast<int32_t>(itemIndex) : -1;
    const uint64_t firstBit = i * frameBits;
    // With 100-bit frames, frame 1 starts at bit 100, which is bit 4 of byte 12, and its record
    // spans (4 + 100 + 7) / 8 = 13 bytes. Neighbouring records may share a byte, so a consumer has
    // to find the starting bit from the frame index.
    const uint64_t span = packed ? (firstBit % 8 + frameBits + 7) / 8 : frameSize;
    fr.length = static_cast<uint32_t>(std::min<uint64_t>(span, UINT32_MAX));
    fr.valueCount = 1;
    fr.elementPos = fr.valuePos = valuePos + (packed ? firstBit / 8 : i * frameSize);
    fr.depth = 2;
    Append(f, pixel, &first, &last);
  }
  if (first != kNoRecord) {
    Rec(pixel).valueKind = kValueChildren;
    Rec(pixel).firstChild = first;
  } else if (Rec(pixel).valueKind == kValueNone && header_.mode == kModeHeaders) {
    Rec(pixel).valueKind = kValueBytes;
    Rec(pixel).bytesUnread = true;
  }
  header_.firstFrame = first;
  if (!dicomdir) {
    header_.otValue = 2;
    header_.pixelDataKind = 1;
  }
  return media::noErr;
}

// Entry i gives the start of frame i, counted from the first item after the table, and entry i + 1
// its end. With a table of 8 bytes at 1000 holding 0 and 2008, the frames start at 1008 and 3016.
// The first fragment's record stands for the frame and further fragments become its children. The
// layout stops at the first frame it cannot place and keeps those before.
media::OSErr DicomDataSetReader::FramesFromOffsetTable(RecIndex table, uint32_t tableLength,
                                                       RecIndex* last) {
  const bool dicomdir = header_.sopClassKind == static_cast<int32_t>('UNKO');
  const bool big = header_.byteOrder == 1;
  const RecIndex pixel = Rec(table).parent;
  const uint64_t tablePos = Rec(table).valuePos;
  const uint64_t firstItem = tablePos + tableLength;
  // The last frame ends no later than 8 bytes before the end of the data, the room of the closing
  // sequence delimitation.
  const uint64_t dataEnd = header_.dataSize >= 8 ? header_.dataSize - 8 : 0;
  const uint32_t n = dicomdir ? 1 : tableLength / 4;
  uint32_t made = 0;
  bool found = false;
  const size_t itemIndex = LookUpDicomTag(dicom::tag::Item.group, dicom::tag::Item.element, &found);
  uint8_t b[8];
  // The table's entries are read a block at a time: reading each beside the frame it locates
  // would refill the read window twice a frame.
  constexpr uint32_t kBlock = 256;
  uint8_t entries[4 * kBlock];
  uint32_t at = 0, have = 0;
  const uint32_t tableEntries = tableLength / 4;
  auto entry = [&](uint32_t i, uint32_t* value) {
    // An entry outside the loaded block loads a new block starting at that entry, which suits the
    // ascending use below. at and have also tell readAhead which entries are in memory.
    if (i < at || i >= at + have) {
      const uint32_t k =
          std::max<uint32_t>(1, std::min(kBlock, tableEntries > i ? tableEntries - i : 0));
      uint64_t q = tablePos + uint64_t{4} * i;
      if (Read(q, size_t{4} * k, entries) != media::noErr) {
        // A table longer than the data: entry by entry up to where the data ends.
        q = tablePos + uint64_t{4} * i;
        if (k == 1 || Read(q, 4, entries) != media::noErr) return false;
        at = i;
        have = 1;
      } else {
        at = i;
        have = k;
      }
    }
    *value = U32(entries + 4 * (i - at), big);
    return true;
  };
  uint32_t offset = 0;
  if (!entry(0, &offset)) return media::eofErr;
  uint64_t start = firstItem + offset;
  // After a fragment larger than the read window the next header is read alone: refilling the
  // window there would read a kilobyte of pixel data for 8 bytes.
  bool far = false;
  // The item headers that start frames lie a frame apart, mostly outside the read window: read
  // one by one they cost a system call each. The headers of the frames whose table entries are
  // at hand are asked of the source together, and the walk takes them from there when it gets
  // to them.
  constexpr size_t kAhead = 64;
  uint8_t aheadBytes[kAhead][8];
  ByteRange ahead[kAhead];
  size_t aheadCount = 0, aheadNext = 0;
  uint32_t aheadUpTo = 0;  // the frames before it have been looked at
  auto readAhead = [&](uint32_t from) {
    aheadCount = aheadNext = 0;
    uint32_t j = std::max(from, at);
    for (; j < n && j < at + have && aheadCount < kAhead; ++j) {
      const uint64_t p = firstItem + U32(entries + 4 * (j - at), big);
      // Entries that point beyond the data are passed over here; the main loop deals with them
      // when it gets there.
      if (p > header_.dataSize - std::min<uint64_t>(header_.dataSize, 8)) continue;
      if (p >= windowPos_ && p + 8 <= windowPos_ + windowLen_) continue;
      ahead[aheadCount] = ByteRange{p, 8, aheadBytes[aheadCount], false};
      ++aheadCount;
    }
    // Moves on by at least one frame even when nothing was collected, so the same frame does not
    // trigger this again.
    aheadUpTo = std::max(j, from + 1);
    // A single header is read where the walk reaches it.
    if (aheadCount <= 1) {
      aheadCount = 0;
      return;
    }
    // A header-only parse that reads the last frames' headers here, frames of one fragment
    // each (as the first of them shows), reads nothing after them: its file may go with these
    // reads. A guess that proves wrong costs opening the file again.
    bool last = j >= n && header_.mode == kModeHeaders && from >= at && from < at + have;
    if (last) {
      const uint64_t p = firstItem + U32(entries + 4 * (from - at), big);
      const uint64_t next =
          from + 1 < j ? firstItem + U32(entries + 4 * (from + 1 - at), big) : dataEnd;
      // The guess needs the header of the current frame, and it is made only if that header is
      // already in the window, so that guessing costs no read.
      last = p >= windowPos_ && p + 8 <= windowPos_ + windowLen_;
      if (last) {
        const uint8_t* h = window_.data() + (p - windowPos_);
        last =
            U16(h, big) == 0xFFFE && U16(h + 2, big) == 0xE000 && p + 8 + U32(h + 4, big) == next;
      }
    }
    if (last) {
      source_->ReadLastRanges(ahead, aheadCount);
    } else {
      source_->ReadRanges(ahead, aheadCount);
    }
  };
  // Hands out a header read in advance if one exists for exactly this position. It only moves
  // forward, so with unordered offsets it may miss one; the caller then reads the header normally,
  // as it does for a range whose read failed.
  auto takeAhead = [&](uint64_t pos, uint8_t* out) {
    while (aheadNext < aheadCount && ahead[aheadNext].offset < pos) ++aheadNext;
    if (aheadNext == aheadCount || ahead[aheadNext].offset != pos || !ahead[aheadNext].read)
      return false;
    std::memcpy(out, aheadBytes[aheadNext], 8);
    ++aheadNext;
    return true;
  };
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t end = dataEnd;
    if (i + 1 < n) {
      if (!entry(i + 1, &offset)) break;
      end = firstItem + offset;
    }
    if (i >= aheadUpTo && n > 1) readAhead(i);
    // An end beyond the data is bounded by it: the frame then ends at the sequence delimitation.
    end = std::min(end, dataEnd);
    // Offsets that do not ascend, or that start at the end of the data, end the layout.
    if (start >= end) break;
    uint64_t pos = start;
    RecIndex frame = kNoRecord, cfirst = kNoRecord, clast = kNoRecord;
    media::OSErr err = media::noErr;
    while (pos < end) {
      const uint64_t itemPos = pos;
      if (takeAhead(pos, b)) {
        pos += 8;
      } else if ((err = far ? ReadSparse(pos, 8, b) : Read(pos, 8, b)) != media::noErr) {
        break;
      }
      const uint16_t g = U16(b, big), e = U16(b + 2, big);
      // The delimitation ends the frame early, which is the normal end of the last frame.
      if (g == 0xFFFE && e == 0xE0DD) break;
      if (g != 0xFFFE || e != 0xE000) {
        err = media::codecConditionErr;
        break;
      }
      const uint32_t len = U32(b + 4, big);
      if (len == kUndefinedLength || len > header_.dataSize - pos) {
        err = media::eofErr;
        break;
      }
      const RecIndex f = NewRecord();
      auto& fr = Rec(f);
      fr.group = 0xFFFE;
      fr.element = 0xE000;
      fr.vr = kVRItem;
      fr.dictIndex = found ? static_cast<int32_t>(itemIndex) : -1;
      fr.length = len;
      fr.valueCount = 1;
      fr.elementPos = itemPos;
      fr.valuePos = pos;
      fr.depth = 2;
      pos += len;
      far = len >= kReadWindow;
      if (frame == kNoRecord) {
        frame = f;
      } else {
        Append(f, frame, &cfirst, &clast);
        Rec(frame).valueKind = kValueChildren;
        Rec(frame).firstChild = cfirst;
      }
    }
    // A fragment that crosses the start of the next frame contradicts the table. The frame is
    // still kept, but it is the last one.
    if (pos > end) err = media::eofErr;
    if (frame == kNoRecord) break;
    // The chain already begins with the offset table's record, so last is set and Append does not
    // write the first index.
    RecIndex dummyFirst = kNoRecord;
    Append(frame, pixel, &dummyFirst, last);
    ++made;
    if (err != media::noErr) break;
    start = end;
  }
  if (!dicomdir) header_.framesPresent = made;
  return media::noErr;
}

// Regroups the flat chain of fragments in place. A fragment that starts a frame stays in the
// chain; the others are moved below it as children. For JPEG and JPEG 2000 the first two bytes
// tell a start; with another syntax each fragment is a frame, as RLE requires.
media::OSErr DicomDataSetReader::GroupFragmentsIntoFrames(RecIndex firstFragment, bool ranOut,
                                                          uint32_t* countOut) {
  const bool jpegFamily = IsJpegFamily(header_.syntax);
  const bool jpeg2000 = IsJpeg2000(header_.syntax);
  uint32_t count = 0;
  const RecIndex before = Rec(firstFragment).prev;
  RecIndex current = kNoRecord, lastFrame = kNoRecord, childLast = kNoRecord;
  RecIndex r = firstFragment;
  while (r != kNoRecord) {
    // The links of r are rewritten below, so its successor is fetched first.
    const RecIndex next = Rec(r).next;
    if (Rec(r).vr != kVRItem) {
      // The sequence delimitation stays at the end of the chain.
      if (lastFrame != kNoRecord) Rec(lastFrame).next = r;
      Rec(r).prev = lastFrame != kNoRecord ? lastFrame : before;
      Rec(r).next = kNoRecord;
      break;
    }
    bool startsFrame = current == kNoRecord || !(jpegFamily || jpeg2000);
    if (!startsFrame) {
      uint8_t m[2] = {0, 0};
      uint64_t p = Rec(r).valuePos;
      const uint32_t length = Rec(r).length;
      bool have = Rec(r).leadRead;
      if (have) {
        m[0] = Rec(r).lead[0];
        m[1] = Rec(r).lead[1];
      } else if (length >= 2) {
        have = (length >= kReadWindow ? ReadSparse(p, 2, m) : Read(p, 2, m)) == media::noErr;
      }
      if (have) {
        // JPEG and JPEG-LS streams start with SOI; a JPEG 2000 code stream with SOC.
        startsFrame = jpeg2000 ? (m[0] == 0xFF && m[1] == 0x4F) : (m[0] == 0xFF && m[1] == 0xD8);
      }
    }
    if (startsFrame) {
      if (lastFrame != kNoRecord) Rec(lastFrame).next = r;
      Rec(r).prev = lastFrame != kNoRecord ? lastFrame : before;
      Rec(r).next = kNoRecord;
      current = lastFrame = r;
      childLast = kNoRecord;
      ++count;
    } else {
      Rec(r).prev = childLast;
      Rec(r).next = kNoRecord;
      Rec(r).parent = current;
      if (childLast != kNoRecord) {
        Rec(childLast).next = r;
      } else {
        Rec(current).valueKind = kValueChildren;
        Rec(current).firstChild = r;
      }
      childLast = r;
    }
    r = next;
  }
  // With frames A, B and C and the data ending inside C, C is unlinked and the count is 2.
  if (ranOut && lastFrame != kNoRecord) {
    // The data ended inside the last frame: it is not counted.
    const RecIndex prev = Rec(lastFrame).prev;
    if (prev != kNoRecord) Rec(prev).next = kNoRecord;
    --count;
  }
  *countOut = count;
  return media::noErr;
}

// Carries out the layout that the parse put off, or does nothing if there is no pixel data, it is
// native or it has been laid out. The pixel element's children and the frame arrays are cleared
// first, so the layout starts afresh and BuildFrameArrays does not return old results.
media::OSErr DicomDataSetReader::LayOutFramesOnDemand() {
  header_.optionFlags |= 1;
  if (!header_.pixelDataSeen || header_.pixelData == kNoRecord || encapsulatedDone_)
    return media::noErr;
  const RecIndex pixel = header_.pixelData;
  if (Rec(pixel).length != kUndefinedLength) return media::noErr;  // native: laid out already
  Rec(pixel).valueKind = kValueNone;
  Rec(pixel).firstChild = kNoRecord;
  frames_ = FrameArrays{};
  return LayOutPixelFrames(pixel, false);
}

// Flattens the frame records into parallel arrays, one entry per frame, once until the arrays are
// reset. It uses only the records that exist, so for encapsulated data LayOutFramesOnDemand has to
// come first if the layout was put off.
media::OSErr DicomDataSetReader::BuildFrameArrays() {
  if (frames_.built) return media::noErr;
  frames_ = FrameArrays{};
  frames_.built = true;
  const RecIndex pixel = header_.pixelData;
  if (pixel == kNoRecord) return media::noErr;
  RecIndex r = FirstChild(pixel);
  const bool encapsulated = header_.pixelDataKind == 2 && header_.otValue != 2;
  if (encapsulated && r != kNoRecord) r = Rec(r).next;  // the offset table
  size_t guard = recordCount_ + 1;
  for (; r != kNoRecord && guard > 0; r = Rec(r).next, --guard) {
    const auto& f = Rec(r);
    if (f.vr == kVRSeqDelim || f.vr == kVRItemDelim) break;
    uint64_t size = f.length;
    uint32_t fragments = 1;
    for (RecIndex c = FirstChild(r); c != kNoRecord && guard > 0; c = Rec(c).next, --guard) {
      // The size runs from the first fragment's data to the end of the last one, with the 8-byte
      // item headers between them: fragments of 100 and 50 bytes give 158, with a fragment count
      // of 2 and a first fragment size of 100.
      size += 8 + uint64_t{Rec(c).length};
      ++fragments;
    }
    frames_.position.push_back(f.valuePos);
    frames_.size.push_back(size);
    frames_.fragments.push_back(fragments);
    frames_.firstFragmentSize.push_back(f.length);
  }
  return media::noErr;
}

}  // namespace dicom
