// decode_pipeline: whole files decoded as the viewer shows their frames, beside DCMTK's own
// decode of the same files in the same run, frame by frame. Files made here: a 100-frame
// 512 x 512 CT (16 bits allocated, 12 stored) and a 96-frame 512 x 512 8-bit XA, each native,
// RLE, JPEG lossless, JPEG 2000 (lossless), and the CT also as 12-bit JPEG, JPEG-LS (lossless,
// DCMTK's encoder) and High-Throughput JPEG 2000 (lossless, OpenJPH's encoder), the XA as JPEG
// baseline.
//
// The viewer's side: the parser opens the file, the first frame's pixel description and image
// description are built, one decompress sequence of the DICOM decompressor draws into a pixel
// map ('b16g' for the CT, 8-bit grey for the XA) with the flags the viewer decodes stored values
// with; every frame is located through the parser, read from the file into one buffer and drawn.
// DCMTK's side, frame by frame as the viewer shows frames: the file is loaded once (its pixel
// data left in the file until asked for), then each frame is read and decoded alone
// (DcmPixelData::getUncompressedFrame) and goes through the modality step (rescale into the
// frame's values, with their range). getUncompressedFrame alone, which stops at the stored
// samples, is printed beside it for reference. (DicomImage over the whole file is no baseline:
// it decodes every frame into one series buffer before the first can be shown, which neither
// side does to show a frame.)
// JPEG 2000, which DCMTK does not decode here: OpenJPEG's own decode of each frame's codestream,
// read from the file into one buffer as the viewer reads its frames, with as many threads as
// the viewer's decoder uses and a new decoder for each frame, as OpenJPEG's own tools make one
// for each image. (The viewer's decoder makes the same decoders, from the second frame on ahead
// of the frame and on a thread of its own.) High-Throughput JPEG 2000: the faster of OpenJPEG,
// so, and OpenJPH, each frame's codestream read alike and pulled line by line into a frame of
// 16-bit samples as OpenJPH's own ojph_expand does (one thread: OpenJPH has no others). The
// viewer hands such frames to its decoding process (ostrel-decoder, found beside this program or
// in the build's program folder), which decodes them with OpenJPH: Debian 12's OpenJPEG (2.5)
// and OpenJPH (0.9) both stop their process on some damaged code blocks. Its time includes the
// hand-over (the stream into shared memory, the samples read back from it), and the decoding
// process's allocations are its own, counted in no column.
//
// Heap allocations are counted by replacing malloc and its family for this program (operator
// new allocates through them); the count per frame after the first is reported for each file,
// and beside it how many of them the codec libraries made: OpenJPEG (in its calls or on its
// worker threads), and CharLS and DCMTK's IJG decoders (any allocation with one of their frames on
// its call stack, which takes in the pool blocks the IJG decoders ask of the viewer's JPEG memory
// cache when it has none of the size kept).
// Ends with goal lines: per file the viewer's time over the baseline's (<=1.0; <=1.2 for HTJ2K,
// whose frames cross to the decoding process and back) and the viewer's own allocations per frame
// after the first (0). The allocation goal counts what the viewer's
// code allocates, not what the codec libraries allocate inside their calls: it was asked for as
// buffers kept from frame to frame and decoders reused where their libraries allow, and these do
// not allow it. OpenJPEG 2.5 has no allocator hook and a codec reads one codestream only, so each
// frame's decoder is new (about 950 allocations a CT frame, 750 an XA frame, on 8 cores). DCMTK's
// IJG decoder makes three objects with new whenever it is set up, and its permanent pool grows
// by a block every few frames until it is set up again, which the viewer does every 32 frames
// to keep its memory level (about 0.1 a frame). CharLS's decoder reads one stream only and makes
// its scan's line buffers as it decodes (a few a frame). These counts are printed beside the goal.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <dcmtk/oflog/oflog.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <openjpeg.h>
#include <openjph/ojph_arch.h>  // defines what the other headers use
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/dk_FileSpec.h"
#include "bench/bench_dicom.h"
#include "bench/bench_pictures.h"
#include "bench/bench_timing.h"
#include "components/ComponentFrame.h"
#include "components/DicomDecompressor.h"
#include "components/DicomFrameTable.h"
#include "components/DicomImageDescription.h"
#include "components/DicomJpeg2000Decode.h"
#include "components/DicomParser.h"
#include "components/DicomPixelInfo.h"
#include "media/Components.h"
#include "media/GWorld.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/Memory.h"
#include "media/PixMap.h"
#include "tests/support/openjpeg_memory_stream.h"

// ---- allocation counting ----------------------------------------------------------------------

namespace {
// Two counts, one increment an allocation, their sum the total: OpenJPEG's (made inside its
// entry points, which are wrapped below, on any thread, or on a thread it started: its workers)
// and all others.
std::atomic<uint64_t> gOpenJpegAllocations{0};
std::atomic<uint64_t> gCharLsAllocations{0};
std::atomic<uint64_t> gOtherAllocations{0};
// Of the others, those made under a call into DCMTK's IJG decoders or into CharLS; looked for
// only while the viewer's frames after the first are decoded, where allocations are few (a call
// stack costs a few microseconds, which would weigh on DCMTK's side, whose decoders are made for
// each frame).
std::atomic<uint64_t> gIjgAllocations{0};
std::atomic<bool> gFindIjg{false};
thread_local bool tInIjgCheck = false;
// The address ranges of the IJG decoders' code (DCMTK's JPEG module and its IJG libraries) and of
// CharLS's (opened with the viewer's JPEG-LS module when its first frame is decoded).
struct CodeRange {
  uintptr_t begin, end;
};
CodeRange gIjgCode[32], gCharLsCode[8];
int gIjgCodeCount = 0, gCharLsCodeCount = 0;
thread_local int tInOpenJpeg = 0;
thread_local bool tOpenJpegThread = false;

// With OSTREL_DECODE_PIPELINE_TRACE set, the allocations after each file's first frame print
// their call stacks (to find them, not while timing); set to "ours", only those not made by a
// codec library.
std::atomic<bool> gTrace{false};
std::atomic<bool> gTraceOursOnly{false};
thread_local bool tInTrace = false;

[[maybe_unused]] void TraceAllocation(bool openJpegs) {  // unused when a sanitizer owns malloc
  if (!gTrace.load(std::memory_order_relaxed) || tInTrace) return;
  if (openJpegs && gTraceOursOnly.load(std::memory_order_relaxed)) return;
  tInTrace = true;
  void* frames[24];
  const int n = backtrace(frames, 24);
  backtrace_symbols_fd(frames, n, 2);
  (void)!write(2, "--\n", 3);
  tInTrace = false;
}

uint64_t AllocationsSoFar() {
  return gOtherAllocations.load() + gOpenJpegAllocations.load() + gIjgAllocations.load() +
         gCharLsAllocations.load();
}

int NoteCodecCode(dl_phdr_info* info, size_t, void*) {
  const std::string_view name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
  const bool ijg = name.find("libijg") != std::string_view::npos ||
                   name.find("libdcmjpeg") != std::string_view::npos;
  // CharLS 2 (libcharls.so.2), not DCMTK's own old copy (libdcmtkcharls).
  const bool charLs = name.find("/libcharls.so") != std::string_view::npos;
  if (!ijg && !charLs) return 0;
  CodeRange* ranges = ijg ? gIjgCode : gCharLsCode;
  int& count = ijg ? gIjgCodeCount : gCharLsCodeCount;
  const int capacity = ijg ? int(std::size(gIjgCode)) : int(std::size(gCharLsCode));
  for (int i = 0; i < info->dlpi_phnum && count < capacity; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + h.p_vaddr;
    ranges[count++] = {begin, begin + h.p_memsz};
  }
  return 0;
}

// Whose code is on the call stack: 1 an IJG decoder's, 2 CharLS's, else 0.
int CodecUnderCall() {
  if (tInIjgCheck) return 0;
  tInIjgCheck = true;
  void* frames[48];
  const int n = backtrace(frames, 48);
  int found = 0;
  for (int f = 0; f < n && found == 0; ++f) {
    const auto pc = reinterpret_cast<uintptr_t>(frames[f]);
    for (int r = 0; r < gIjgCodeCount && found == 0; ++r)
      if (pc >= gIjgCode[r].begin && pc < gIjgCode[r].end) found = 1;
    for (int r = 0; r < gCharLsCodeCount && found == 0; ++r)
      if (pc >= gCharLsCode[r].begin && pc < gCharLsCode[r].end) found = 2;
  }
  tInIjgCheck = false;
  return found;
}

[[maybe_unused]] void CountAllocation() {
  const bool openJpegs = tInOpenJpeg > 0 || tOpenJpegThread;
  const int codec = !openJpegs && gFindIjg.load(std::memory_order_relaxed) ? CodecUnderCall() : 0;
  const bool ijgs = codec == 1, charLs = codec == 2;
  (openJpegs ? gOpenJpegAllocations
   : charLs  ? gCharLsAllocations
   : ijgs    ? gIjgAllocations
             : gOtherAllocations)
      .fetch_add(1, std::memory_order_relaxed);
  TraceAllocation(openJpegs || charLs || ijgs);
}

// The library's own definition of a function this program also defines.
template <typename F>
F* Next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "%s not found\n", name);
    std::abort();
  }
  return reinterpret_cast<F*>(f);
}

// A thread started inside OpenJPEG's calls: marked, then its own start. Slots are reused after
// 256 threads, long after each thread has read its own (OpenJPEG starts a few per decoder);
// no allocation, which would be counted.
struct ThreadStart {
  void* (*start)(void*);
  void* argument;
};
ThreadStart gThreadStarts[256];
std::atomic<uint32_t> gNextThreadStart{0};

void* StartOpenJpegThread(void* slot) {
  const ThreadStart begin = *static_cast<const ThreadStart*>(slot);
  tOpenJpegThread = true;
  return begin.start(begin.argument);
}

struct InOpenJpeg {
  InOpenJpeg() { ++tInOpenJpeg; }
  ~InOpenJpeg() { --tInOpenJpeg; }
  InOpenJpeg(const InOpenJpeg&) = delete;
  InOpenJpeg& operator=(const InOpenJpeg&) = delete;
};

}  // namespace

// OpenJPEG's entry points that allocate, defined here so that the viewer's decoder (linked in
// statically) and the baseline alike call them through a mark of being inside OpenJPEG; each
// forwards to the library's own. pthread_create marks the threads started inside them.
extern "C" {
opj_codec_t* opj_create_decompress(OPJ_CODEC_FORMAT format) {
  static auto* const next = Next<decltype(opj_create_decompress)>("opj_create_decompress");
  const InOpenJpeg in;
  return next(format);
}
OPJ_BOOL opj_setup_decoder(opj_codec_t* codec, opj_dparameters_t* parameters) {
  static auto* const next = Next<decltype(opj_setup_decoder)>("opj_setup_decoder");
  const InOpenJpeg in;
  return next(codec, parameters);
}
OPJ_BOOL opj_codec_set_threads(opj_codec_t* codec, int threads) {
  static auto* const next = Next<decltype(opj_codec_set_threads)>("opj_codec_set_threads");
  const InOpenJpeg in;
  return next(codec, threads);
}
opj_stream_t* opj_stream_create(OPJ_SIZE_T bytes, OPJ_BOOL input) {
  static auto* const next = Next<decltype(opj_stream_create)>("opj_stream_create");
  const InOpenJpeg in;
  return next(bytes, input);
}
OPJ_BOOL opj_read_header(opj_stream_t* stream, opj_codec_t* codec, opj_image_t** image) {
  static auto* const next = Next<decltype(opj_read_header)>("opj_read_header");
  const InOpenJpeg in;
  return next(stream, codec, image);
}
OPJ_BOOL opj_decode(opj_codec_t* codec, opj_stream_t* stream, opj_image_t* image) {
  static auto* const next = Next<decltype(opj_decode)>("opj_decode");
  const InOpenJpeg in;
  return next(codec, stream, image);
}
OPJ_BOOL opj_end_decompress(opj_codec_t* codec, opj_stream_t* stream) {
  static auto* const next = Next<decltype(opj_end_decompress)>("opj_end_decompress");
  const InOpenJpeg in;
  return next(codec, stream);
}
void opj_destroy_codec(opj_codec_t* codec) {
  static auto* const next = Next<decltype(opj_destroy_codec)>("opj_destroy_codec");
  const InOpenJpeg in;
  next(codec);
}
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  static auto* const next = Next<decltype(pthread_create)>("pthread_create");
  if (tInOpenJpeg == 0) return next(thread, attributes, start, argument);
  ThreadStart* slot = &gThreadStarts[gNextThreadStart.fetch_add(1) % std::size(gThreadStarts)];
  *slot = {start, argument};
  return next(thread, attributes, StartOpenJpegThread, slot);
}
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCountingAllocations = false;
#else
constexpr bool kCountingAllocations = true;
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  CountAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  CountAllocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  CountAllocation();
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  CountAllocation();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

constexpr uint16_t kSide = 512;
constexpr int kRuns = 5;

// ---- the files --------------------------------------------------------------------------------

enum class Codec {
  kNative,
  kRle,
  kJpegLossless,
  kJpegBaseline,
  kJpeg12,
  kJpeg2000,
  kJpegLs,
  kHtj2k
};

struct Case {
  const char* name;
  bool ct;  // else XA
  Codec codec;
  std::string path;
};

void PutCommon(DcmDataset* ds, bool ct, uint32_t frames) {
  ds->putAndInsertString(DCM_SOPClassUID,
                         ct ? UID_CTImageStorage : UID_XRayAngiographicImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, ct ? "1.2.826.0.1.3680043.9.7777.29.1"
                                                : "1.2.826.0.1.3680043.9.7777.29.2");
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.29.3");
  ds->putAndInsertString(DCM_SeriesInstanceUID, ct ? "1.2.826.0.1.3680043.9.7777.29.4"
                                                   : "1.2.826.0.1.3680043.9.7777.29.5");
  ds->putAndInsertString(DCM_Modality, ct ? "CT" : "XA");
  ds->putAndInsertString(DCM_PatientName, "Bench^Decode");
  ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  bench::PutGreyImage(ds, kSide, kSide, ct ? 16 : 8, ct ? 12 : 8);
  if (ct) {
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
  }
}

bool WriteCase(const Case& c) {
  const uint32_t frames = c.ct ? 100 : 96;
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  PutCommon(ds, c.ct, frames);
  if (c.codec == Codec::kJpeg2000 || c.codec == Codec::kHtj2k) {
    auto* pixel = new DcmPixelData(DCM_PixelData);
    auto* seq = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    auto* table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    seq->insert(table);
    DcmOffsetList offsets;
    std::vector<std::vector<uint8_t>> distinct;  // eight frames encoded, then repeated
    for (uint32_t f = 0; f < 8; ++f)
      distinct.push_back(c.codec == Codec::kHtj2k
                             ? bench::EncodeHtj2k(c.ct, bench::BodyFrame(c.ct, f))
                             : bench::EncodeJ2k(c.ct, bench::BodyFrame(c.ct, f)));
    for (uint32_t f = 0; f < frames; ++f) {
      std::vector<uint8_t>& stream = distinct[f % 8];
      if (stream.empty() ||
          seq->storeCompressedFrame(offsets, stream.data(), Uint32(stream.size()), 0).bad())
        return false;
    }
    if (table->createOffsetTable(offsets).bad()) return false;
    pixel->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, seq);
    ds->insert(pixel);
    if (!file.saveFile(c.path.c_str(), EXS_JPEG2000LosslessOnly).good()) return false;
    if (c.codec != Codec::kHtj2k) return true;
    // This DCMTK knows no HTJ2K syntax: the file is written again under its UID, encoded as
    // JPEG 2000 is.
    DcmFileFormat again;
    return again.loadFile(c.path.c_str()).good() && again.loadAllDataIntoMemory().good() &&
           again.getMetaInfo()
               ->putAndInsertString(DCM_TransferSyntaxUID, "1.2.840.10008.1.2.4.201")
               .good() &&
           again
               .saveFile(c.path.c_str(), EXS_JPEG2000LosslessOnly, EET_ExplicitLength, EGL_recalcGL,
                         EPD_noChange, 0, 0, EWM_dontUpdateMeta)
               .good();
  }
  std::vector<uint16_t> all;
  all.reserve(size_t(frames) * kSide * kSide);
  for (uint32_t f = 0; f < frames; ++f) {
    const std::vector<uint16_t> one = bench::BodyFrame(c.ct, f);
    all.insert(all.end(), one.begin(), one.end());
  }
  if (c.ct) {
    ds->putAndInsertUint16Array(DCM_PixelData, all.data(), Uint32(all.size()));
  } else {
    std::vector<Uint8> bytes(all.begin(), all.end());
    ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), Uint32(bytes.size()));
  }
  E_TransferSyntax xfer = EXS_LittleEndianExplicit;
  DJ_RPLossless lossless(1, 0);
  DJ_RPLossy lossy(90);
  DJLSRepresentationParameter jpegLs(0, OFTrue);
  const DcmRepresentationParameter* rep = nullptr;
  switch (c.codec) {
    case Codec::kRle:
      xfer = EXS_RLELossless;
      break;
    case Codec::kJpegLossless:
      xfer = EXS_JPEGProcess14SV1;
      rep = &lossless;
      break;
    case Codec::kJpegBaseline:
      xfer = EXS_JPEGProcess1;
      rep = &lossy;
      break;
    case Codec::kJpeg12:
      xfer = EXS_JPEGProcess2_4;
      rep = &lossy;
      break;
    case Codec::kJpegLs:
      xfer = EXS_JPEGLSLossless;
      rep = &jpegLs;
      break;
    default:
      break;
  }
  if (xfer != EXS_LittleEndianExplicit && ds->chooseRepresentation(xfer, rep).bad()) return false;
  return file.saveFile(c.path.c_str(), xfer).good();
}

// ---- the viewer's pipeline --------------------------------------------------------------------

struct ViewerRun {
  media::OSErr err = 0;
  uint32_t frames = 0;
  uint64_t allocationsAfterFirst = 0;
  uint64_t openJpegAllocationsAfterFirst = 0;  // of those, OpenJPEG's
  uint64_t charLsAllocationsAfterFirst = 0;    // CharLS's
  uint64_t ijgAllocationsAfterFirst = 0;       // and DCMTK's IJG decoders'
};

ViewerRun ViewerDecode(const Case& c, media::ComponentInstance decompressor) {
  ViewerRun run;
  media::ComponentInstance parser = media::OpenDefaultComponent('PRSR', 'DICM');
  dk_FileSpec spec;
  media::OSErr err = parser == nullptr ? media::badComponentInstance : spec.SetFromPath(c.path);
  if (err == 0) err = dicom::DicomParserOpen(parser, &spec, dicom::kFileSpecDataRef);
  dicom::DicomPixelInfo info;
  if (err == 0) err = dicom::BuildDicomPixelInfo(0, nullptr, 2, parser, &info);
  media::ImageDescriptionHandle desc = nullptr;
  if (err == 0) err = dicom::BuildDicomImageDescription(0, parser, &info, &desc, nullptr);
  media::DisposeHandle(info.fragmentInfo);
  media::GWorldPtr world = nullptr;
  const media::Rect bounds{0, 0, int16_t(kSide), int16_t(kSide)};
  if (err == 0)
    err = media::QTNewGWorld(&world, c.ct ? dicom::kGrey16PixelFormat : 40, &bounds, nullptr,
                             nullptr, 0);
  media::ImageSequence sequence = 0;
  if (err == 0) {
    (void)media::LockPixels(media::GetGWorldPixMap(world));
    err = media::DecompressSequenceBegin(&sequence, desc, world, nullptr, nullptr, nullptr,
                                         media::srcCopy, nullptr, 0, media::codecMaxQuality,
                                         decompressor);
  }
  // The read buffer holds the largest frame from the start, so that a compressed frame longer
  // than those before it is not counted as an allocation of the decode.
  std::vector<uint8_t> bytes;
  uint64_t largest = 0;
  for (int32_t f = 1; err == 0 && f <= info.frameCount; ++f) {
    dicom::FrameLocation where;
    err = dicom::ReadFrameLocation(parser, f, &where);
    largest = std::max<uint64_t>(largest, where.size);
  }
  if (err == 0) bytes.reserve(size_t(largest));
  uint64_t afterFirst = 0, openJpegAfterFirst = 0, charLsAfterFirst = 0, ijgAfterFirst = 0;
  for (int32_t f = 1; err == 0 && f <= info.frameCount; ++f) {
    dicom::FrameLocation where;
    err = dicom::ReadFrameLocation(parser, f, &where);
    if (err == 0) {
      bytes.resize(size_t(where.size));
      err = dicom::DicomParserReadSource(parser, bytes.data(), where.position, where.size);
    }
    if (err == 0)
      err = media::DecompressSequenceFrameS(sequence, bytes.data(), int64_t(bytes.size()), 0,
                                            nullptr, nullptr);
    if (f == 1) {
      // CharLS came with the JPEG-LS module, opened for the first frame.
      if (gCharLsCodeCount == 0) {
        gIjgCodeCount = 0;
        dl_iterate_phdr(NoteCodecCode, nullptr);
      }
      afterFirst = AllocationsSoFar();
      openJpegAfterFirst = gOpenJpegAllocations.load();
      charLsAfterFirst = gCharLsAllocations.load();
      ijgAfterFirst = gIjgAllocations.load();
      gFindIjg = true;
      const char* trace = std::getenv("OSTREL_DECODE_PIPELINE_TRACE");
      gTraceOursOnly = trace != nullptr && std::string(trace) == "ours";
      gTrace = trace != nullptr;
    }
    ++run.frames;
  }
  run.allocationsAfterFirst = AllocationsSoFar() - afterFirst;
  run.openJpegAllocationsAfterFirst = gOpenJpegAllocations.load() - openJpegAfterFirst;
  run.charLsAllocationsAfterFirst = gCharLsAllocations.load() - charLsAfterFirst;
  run.ijgAllocationsAfterFirst = gIjgAllocations.load() - ijgAfterFirst;
  gFindIjg = false;
  gTrace = false;
  if (sequence != 0) (void)media::CDSequenceEnd(sequence);
  if (world != nullptr) media::DisposeGWorld(world);
  if (desc != nullptr) media::DisposeImageDescription(desc);
  if (parser != nullptr) (void)media::CloseComponent(parser);
  run.err = err;
  return run;
}

// ---- the baselines ----------------------------------------------------------------------------

// DCMTK frame by frame: each frame's stored samples read and decoded by
// DcmPixelData::getUncompressedFrame, then the modality step as DCMTK's image class takes it:
// rescaled into a signed 16-bit frame for the CT (slope 1, so an integer offset) or kept as
// 8-bit values for the XA, with the frame's lowest and highest value found on the way.
template <typename In, typename Out>
void ModalityStep(const In* in, Out* out, size_t n, Out intercept, int32_t* low, int32_t* high) {
  // The range of the stored values, moved by the intercept once: a loop the compiler can
  // vectorize, as DCMTK's own is.
  In lo = std::numeric_limits<In>::max(), hi = std::numeric_limits<In>::min();
  for (size_t i = 0; i < n; ++i) {
    const In v = in[i];
    out[i] = static_cast<Out>(v + intercept);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  *low = int32_t{lo} + intercept;
  *high = int32_t{hi} + intercept;
}

bool DcmtkFrames(const Case& c, bool modality) {
  DcmFileFormat file;
  if (file.loadFile(c.path.c_str()).bad()) return false;
  DcmDataset* ds = file.getDataset();
  DcmElement* element = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, element).bad()) return false;
  auto* pixel = static_cast<DcmPixelData*>(element);
  Uint32 frameSize = 0;
  if (pixel->getUncompressedFrameSize(ds, frameSize).bad()) return false;
  const size_t samples = size_t{kSide} * kSide;
  if (frameSize < samples * (c.ct ? 2 : 1)) return false;
  std::vector<uint8_t> buffer(frameSize);
  std::vector<int16_t> rescaled(c.ct ? samples : 0);
  std::vector<uint8_t> values(c.ct ? 0 : samples);
  Float64 intercept = 0;
  if (c.ct && ds->findAndGetFloat64(DCM_RescaleIntercept, intercept).bad()) return false;
  const uint32_t frames = c.ct ? 100 : 96;
  Uint32 start = 0;
  int32_t low = 0, high = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    OFString model;
    if (pixel->getUncompressedFrame(ds, f, start, buffer.data(), frameSize, model).bad())
      return false;
    if (!modality) continue;
    if (c.ct) {
      ModalityStep(reinterpret_cast<const uint16_t*>(buffer.data()), rescaled.data(), samples,
                   static_cast<int16_t>(intercept), &low, &high);
    } else {
      ModalityStep(buffer.data(), values.data(), samples, uint8_t{0}, &low, &high);
    }
    if (low > high) return false;
  }
  return true;
}

bool OpenJpegFrame(const uint8_t* data, size_t size, int threads) {
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_setup_decoder(codec, &params);
  if (threads > 1) (void)opj_codec_set_threads(codec, threads);
  testdata::OpenJpegMemory mem{data, size, 0};
  opj_stream_t* stream = testdata::NewOpenJpegMemoryStream(&mem, 1 << 16);
  opj_image_t* image = nullptr;
  const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                  opj_end_decompress(codec, stream);
  opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  return ok;
}

// The frames' codestreams as the file holds them (one fragment each), found by DCMTK once.
std::vector<std::pair<uint64_t, uint64_t>> J2kFragments(const Case& c) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  media::ComponentInstance parser = media::OpenDefaultComponent('PRSR', 'DICM');
  dk_FileSpec spec;
  if (parser == nullptr || spec.SetFromPath(c.path) != 0 ||
      dicom::DicomParserOpen(parser, &spec, dicom::kFileSpecDataRef) != 0)
    return out;
  dicom::FrameLocation where;
  uint32_t count = 0;
  if (dicom::DicomParserGetFrameLocation(parser, 1, &where, &count) == 0)
    for (uint32_t f = 1; f <= count; ++f)
      if (dicom::ReadFrameLocation(parser, int32_t(f), &where) == 0)
        out.emplace_back(where.position, where.size);
  (void)media::CloseComponent(parser);
  return out;
}

// One HTJ2K frame through OpenJPH: its lines pulled into 16-bit samples.
bool OpenJphFrame(const uint8_t* data, size_t size, uint16_t* out) {
  try {
    ojph::mem_infile file;
    file.open(data, size);
    ojph::codestream cs;
    cs.read_headers(&file);
    cs.create();
    for (uint32_t y = 0; y < kSide; ++y) {
      ojph::ui32 component = 0;
      const ojph::line_buf* line = cs.pull(component);
      const int32_t* in = line->i32;
      uint16_t* row = out + size_t(y) * kSide;
      for (uint32_t x = 0; x < kSide; ++x) row[x] = static_cast<uint16_t>(in[x]);
    }
    cs.close();
    return true;
  } catch (...) {
    return false;
  }
}

bool OpenJphDecode(const Case& c, const std::vector<std::pair<uint64_t, uint64_t>>& fragments) {
  std::FILE* file = std::fopen(c.path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> samples(size_t{kSide} * kSide);
  bool ok = !fragments.empty();
  for (const auto& [position, size] : fragments) {
    bytes.resize(size_t(size));
    if (fseeko(file, off_t(position), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        !OpenJphFrame(bytes.data(), bytes.size(), samples.data())) {
      ok = false;
      break;
    }
  }
  std::fclose(file);
  return ok;
}

// Each frame's codestream read from the file into one buffer, as the viewer reads its frames,
// then decoded.
bool OpenJpegDecode(const Case& c, const std::vector<std::pair<uint64_t, uint64_t>>& fragments) {
  std::FILE* file = std::fopen(c.path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  bool ok = !fragments.empty();
  for (const auto& [position, size] : fragments) {
    bytes.resize(size_t(size));
    const int32_t threads = dicom::J2kDecodeThreads(bytes.size(), uint64_t{kSide} * kSide);
    if (fseeko(file, off_t(position), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        !OpenJpegFrame(bytes.data(), bytes.size(), threads)) {
      ok = false;
      break;
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  DJEncoderRegistration::registerCodecs();
  DJDecoderRegistration::registerCodecs();
  DcmRLEEncoderRegistration::registerCodecs();
  DcmRLEDecoderRegistration::registerCodecs();
  DJLSEncoderRegistration::registerCodecs();
  DJLSDecoderRegistration::registerCodecs();
  if (dicom::RegisterDicomComponents() != 0) {
    std::fprintf(stderr, "the DICOM components could not be registered\n");
    return 1;
  }
  (void)media::RegisterBuiltInComponents();
  dicom::RegisterDicomDecompressor();

  char pattern[] = "/tmp/ostrel_decode_pipeline_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  std::vector<Case> cases = {
      {"ct_native", true, Codec::kNative, ""},
      {"ct_rle", true, Codec::kRle, ""},
      {"ct_jpeg_lossless", true, Codec::kJpegLossless, ""},
      {"ct_jpeg_12bit", true, Codec::kJpeg12, ""},
      {"ct_jpeg2000", true, Codec::kJpeg2000, ""},
      {"ct_jpegls", true, Codec::kJpegLs, ""},
      {"ct_htj2k", true, Codec::kHtj2k, ""},
      {"xa_native", false, Codec::kNative, ""},
      {"xa_rle", false, Codec::kRle, ""},
      {"xa_jpeg_lossless", false, Codec::kJpegLossless, ""},
      {"xa_jpeg_baseline", false, Codec::kJpegBaseline, ""},
      {"xa_jpeg2000", false, Codec::kJpeg2000, ""},
  };
  // Arguments, when given, name the files to run (the others are not made).
  if (argc > 1)
    std::erase_if(cases, [&](const Case& c) {
      for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == c.name) return false;
      return true;
    });
  for (Case& c : cases) {
    c.path = dir + "/" + c.name + ".dcm";
    if (!WriteCase(c)) {
      std::fprintf(stderr, "%s could not be made\n", c.name);
      std::filesystem::remove_all(dir);
      return 1;
    }
  }

  media::ComponentInstance decompressor = media::OpenDefaultComponent('imdc', 'DICM');
  if (decompressor == nullptr) return 1;
  // As the viewer decodes a frame to show it: stored values with the modality transform, the
  // VOI table and statistics; windowing happens later, on display.
  (void)media::CallComponentFunction(decompressor, dicom::kDecompressorSetFlagsSelect,
                                     uint32_t{0xA2});
  int status = 0;
  std::vector<std::string> goals;
  // The IJG decoders' code is found once its libraries are loaded (they are linked in), and the
  // call stack walker is loaded before any allocation is looked into.
  dl_iterate_phdr(NoteCodecCode, nullptr);
  {
    void* frames[4];
    (void)backtrace(frames, 4);
  }
  std::printf("%-18s %10s %12s %8s %16s %12s %10s %8s %12s\n", "file", "viewer ms", "baseline ms",
              "ratio", "allocs/frame", "in OpenJPEG", "in CharLS", "in IJG", "samples ms");
  for (const Case& c : cases) {
    const bool ht = c.codec == Codec::kHtj2k;
    const bool j2k = c.codec == Codec::kJpeg2000 || ht;
    ViewerRun run;
    const auto fragments = j2k ? J2kFragments(c) : std::vector<std::pair<uint64_t, uint64_t>>{};
    bool baselineOk = true, samplesOk = true, openJphOk = true;
    // The sides take turns, so that a busy spell of the machine falls on all alike; files that
    // take a few milliseconds take more turns (a quarter of a second of each side at least), so
    // that the best of them is not one lucky run. HTJ2K's baseline is the faster of OpenJPEG and
    // OpenJPH.
    double viewerMs = 1e30, baseMs = 1e30, openJphMs = 1e30, viewerTotal = 0, baseTotal = 0;
    for (int r = 0; r < kRuns || (r < 100 && std::min(viewerTotal, baseTotal) < 250); ++r) {
      const double v = bench::BestMs(1, [&] { run = ViewerDecode(c, decompressor); });
      const double b = bench::BestMs(
          1, [&] { baselineOk = j2k ? OpenJpegDecode(c, fragments) : DcmtkFrames(c, true); });
      if (ht)
        openJphMs = std::min(openJphMs, bench::BestMs(1, [&] {
                               openJphOk = openJphOk && OpenJphDecode(c, fragments);
                             }));
      viewerMs = std::min(viewerMs, v);
      baseMs = std::min(baseMs, b);
      viewerTotal += v;
      baseTotal += b;
    }
    const double openJpegMs = baseMs;
    if (ht) baseMs = std::min(baseMs, openJphMs);
    baselineOk = baselineOk && openJphOk;
    const double samplesMs =
        j2k ? baseMs : bench::BestMs(kRuns, [&] { samplesOk = DcmtkFrames(c, false); });
    baselineOk = baselineOk && samplesOk;
    if (run.err != 0 || !baselineOk) {
      std::fprintf(stderr, "%s: viewer %d, baseline %s\n", c.name, run.err,
                   baselineOk ? "ok" : "failed");
      status = 1;
      continue;
    }
    const double later = run.frames > 1 ? double(run.frames - 1) : 1.0;
    const double perFrame = double(run.allocationsAfterFirst) / later;
    const double openJpegPerFrame = double(run.openJpegAllocationsAfterFirst) / later;
    const double charLsPerFrame = double(run.charLsAllocationsAfterFirst) / later;
    const double ijgPerFrame = double(run.ijgAllocationsAfterFirst) / later;
    const double ownPerFrame = perFrame - openJpegPerFrame - charLsPerFrame - ijgPerFrame;
    char baseline[96];
    if (ht)
      std::snprintf(baseline, sizeof baseline, "OpenJPEG %.1f ms, OpenJPH %.1f ms", openJpegMs,
                    openJphMs);
    std::printf("%-18s %10.1f %12.1f %8.2f %16.2f %12.1f %10.1f %8.2f %12.1f  (%s)\n", c.name,
                viewerMs, baseMs, viewerMs / baseMs, perFrame, openJpegPerFrame, charLsPerFrame,
                ijgPerFrame, samplesMs,
                ht    ? baseline
                : j2k ? "OpenJPEG"
                      : "getUncompressedFrame + modality step; alone");
    char line[160];
    std::snprintf(line, sizeof line, "goal\tdecode_pipeline/%s_vs_%s\t%.2f\t<=%s", c.name,
                  ht    ? "fastest"
                  : j2k ? "openjpeg"
                        : "dcmtk",
                  viewerMs / baseMs, ht ? "1.2" : "1.0");
    goals.push_back(line);
    if (kCountingAllocations) {
      std::snprintf(line, sizeof line,
                    "goal\tdecode_pipeline/%s_viewer_allocations_per_frame\t%.2f\t0", c.name,
                    ownPerFrame);
      goals.push_back(line);
    }
  }
  (void)media::CloseComponent(decompressor);
  std::filesystem::remove_all(dir);
  for (const std::string& g : goals) std::printf("%s\n", g.c_str());
  return status;
}
