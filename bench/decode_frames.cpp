// decode_frames [--out DIR] FILES...: decodes every frame of each file as the viewer does and
// prints
//   path<TAB>frame<TAB>width<TAB>height<TAB>min<TAB>max<TAB>checksum
// per frame (frames from 1). Frames are read as the viewer reads them: the DICOM importer opens
// the file, selects each frame, describes it and reads its bytes, and the DICOM decompressor
// component decodes them, modality transform applied, no window: colour frames into 32-bit
// pixels, grey frames wider than 8 bits and frames of 32-bit integers and floats into 'b16g'
// (big-endian 16-bit, 0 black), other grey frames into 8-bit grey with 255 black. A frame the
// component does not draw is an error, as the viewer's cell would say.
// min, max and the checksum are of the frame's values. Frames of integers up to 16 bits: the
// stored values as the file holds them (signed where Pixel Representation is 1, before any
// modality transform; over all samples for colour; 0 and 1 for one-bit frames), from the decoders
// the component decodes with; the checksum is FNV-1a (64-bit, hex) over them, each as 4
// little-endian bytes, in the file's sample order. Frames of 32-bit integers and of floats: the
// real values the importer reads for the probe and the statistics (their scaling applied),
// min and max printed as %.17g and the checksum over each value as the 8 little-endian bytes of
// its IEEE double. With --out, each frame's pixels go to DIR/<file name>.<frame>.raw as the
// component delivers them ('b16g' and 8-bit grey rows as they are; colour as R, G, B bytes a
// pixel). A frame that fails prints path<TAB>frame<TAB>error<TAB>code and the run ends with
// status 1.
// At the end, on standard error: the time spent decoding (opening each file, and selecting,
// reading and drawing its frames through the component), without the values, the checksums, the
// printing and the --out images, and the frames per second it makes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "components/ComponentFrame.h"
#include "components/DicomCompressedReader.h"
#include "components/DicomDecompressor.h"
#include "components/DicomGraphicsImporter.h"
#include "components/DicomGreyPaths.h"
#include "components/DicomParser.h"
#include "components/DicomPixelForm.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomRleDecode.h"
#include "dicom_model/dk_FrameValues.h"
#include "media/Components.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCompression.h"
#include "media/MediaLayer.h"
#include "media/Memory.h"
#include "media/PixMap.h"

namespace {

uint64_t Fnv1a(const std::vector<int32_t>& values) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t v : values) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      h ^= (u >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

uint64_t Fnv1a(const std::vector<double>& values) {
  uint64_t h = 1469598103934665603ull;
  for (double v : values) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 8; ++i) {
      h ^= (u >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Native colour samples: 8, 16 or 32 bits, every sample in file order (YBR_FULL_422: the
// Y1 Y2 Cb Cr groups as the file holds them).
media::OSErr ReadColourSamples(const dicom::DicomPixelInfo& p, const std::vector<uint8_t>& data,
                               std::vector<int32_t>* values) {
  if (p.bitsAllocated != 8 && p.bitsAllocated != 16 && p.bitsAllocated != 32) return -8962;
  if (p.bitsStored < 1 || p.bitsStored > p.bitsAllocated || p.highBit < p.bitsStored - 1 ||
      p.highBit >= p.bitsAllocated)
    return -8969;
  uint64_t n = uint64_t(p.rows) * p.columns * static_cast<uint64_t>(p.samplesPerPixel);
  if (p.photometric == dicom::kYbrFull422 && p.samplesPerPixel == 3)
    n = uint64_t(p.rows) * ((uint64_t(p.columns) + 1) / 2) * 4;
  const uint32_t sampleBytes = static_cast<uint32_t>(p.bitsAllocated / 8);
  const uint64_t bytes = n * sampleBytes;
  if (data.size() < bytes) return media::codecSizeErr;
  values->resize(n);
  const int lowBit = p.highBit + 1 - p.bitsStored;
  const uint32_t mask = p.bitsStored >= 32 ? 0xFFFFFFFFu : (1u << p.bitsStored) - 1;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t raw = 0;
    for (uint32_t b = 0; b < sampleBytes; ++b) {
      const uint8_t byte = data[i * sampleBytes + (p.bigEndianData ? b : sampleBytes - 1 - b)];
      raw = raw << 8 | byte;
    }
    uint32_t v = (raw >> lowBit) & mask;
    int64_t s = v;
    if (p.pixelRepresentation == 1 && p.bitsStored < 32 && (v >> (p.bitsStored - 1)) & 1)
      s -= int64_t{1} << p.bitsStored;
    (*values)[i] = static_cast<int32_t>(s);
  }
  return media::noErr;
}

// The samples of an RLE frame the codec units do not widen (32-bit colour), as little-endian
// native bytes.
media::OSErr DecodeRleToNative(const dicom::DicomPixelInfo& p, const std::vector<uint8_t>& data,
                               std::vector<uint8_t>* native) {
  const uint32_t sampleBytes = static_cast<uint32_t>(p.bitsAllocated / 8);
  const uint32_t spp = static_cast<uint32_t>(p.samplesPerPixel);
  std::vector<uint8_t> out(size_t(p.rows) * p.columns * spp * sampleBytes);
  media::OSErr err = dicom::DecodeRleSamples(data.data(), data.size(), p.columns, p.rows, spp,
                                             sampleBytes, out.data(), out.size());
  if (err != 0) return err;
  native->resize(out.size());
  for (size_t i = 0; i < out.size(); i += sampleBytes)
    for (uint32_t b = 0; b < sampleBytes; ++b) (*native)[i + b] = out[i + sampleBytes - 1 - b];
  return media::noErr;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The values a frame's line prints, from the bytes the importer read for it: integer ones, or
// real ones for frames of 32-bit integers and floats.
struct FrameValues {
  std::vector<int32_t> integers;
  std::vector<double> reals;
  bool real = false;
};

media::OSErr ReadValues(media::ComponentInstance importer, media::ComponentInstance parser,
                        int32_t frame, const std::vector<uint8_t>& data, FrameValues* out) {
  dicom::GreyFrameState state;
  media::OSErr err = dicom::BuildDicomPixelInfo(frame, nullptr, 2, parser, &state.pixels);
  uint32_t fragments[2] = {1, 0};
  if (state.pixels.fragmentInfo != nullptr && media::GetHandleSize(state.pixels.fragmentInfo) >= 8)
    std::memcpy(fragments, *state.pixels.fragmentInfo, 8);
  media::DisposeHandle(state.pixels.fragmentInfo);
  state.pixels.fragmentInfo = nullptr;
  if (err != 0) return err;
  dicom::DicomPixelForm form;
  if ((err = dicom::ReadDicomPixelForm(parser, frame, state.pixels, &form)) != 0) return err;
  if (form.RealValued() && state.pixels.samplesPerPixel == 1) {
    // As the probe and the statistics read them, whatever the transfer syntax.
    dk_FrameValues values;
    err = media::CallComponentFunction(importer, dicom::kDicomImporterReadFrameValuesSelect,
                                       frame + 1, int32_t{1}, &values);
    out->real = true;
    out->reals = std::move(values.values);
    return err;
  }
  if (form.OneBit()) {
    std::vector<uint8_t> bits(size_t(state.pixels.rows) * state.pixels.columns);
    err = dicom::UnpackOneBitFrame(state.pixels, form, data.data(), data.size(), bits.data(),
                                   state.pixels.columns);
    out->integers.assign(bits.begin(), bits.end());
    return err;
  }
  const std::vector<uint8_t>* native = &data;
  std::vector<uint8_t> decoded;
  if (dicom::IsCompressedCodecClass(state.pixels.codecClass)) {
    // The decoders the component decodes with (JPEG 2000 and YBR JPEG colour come out RGB).
    if (state.pixels.codecClass == dicom::kCodecRle && state.pixels.bitsAllocated == 32)
      err = DecodeRleToNative(state.pixels, data, &decoded);
    else
      err = dicom::DecompressFrameToNative(state.pixels, fragments[0], fragments[1],
                                           state.pixels.columns, state.pixels.rows, data.data(),
                                           data.size(), &decoded);
    if (err != 0) return err;
    native = &decoded;
    state.pixels.codecClass = dicom::kCodecNative;
    state.pixels.bigEndianData = 0;
    state.pixels.planarConfiguration = 0;
  } else if (state.pixels.codecClass == dicom::kCodecUnknown) {
    // A syntax without a codec class of its own (deflated data arrives inflated) is native when
    // the frame holds exactly a native frame's bytes, as the decompressor decides.
    const uint64_t nativeSize = uint64_t(state.pixels.rows) * state.pixels.columns *
                                uint64_t(state.pixels.samplesPerPixel) *
                                uint64_t(state.pixels.bytesPerSample);
    if (data.size() != nativeSize) return media::codecUnimpErr;
    state.pixels.codecClass = dicom::kCodecNative;
  } else if (state.pixels.codecClass != dicom::kCodecNative) {
    return media::codecUnimpErr;
  }
  return state.pixels.monochrome
             ? dicom::ReadStoredGreyValues(&state, native->data(), native->size(), &out->integers)
             : ReadColourSamples(state.pixels, *native, &out->integers);
}

// The frame's pixels as the component delivered them: grey rows as they are, colour as R, G, B.
std::vector<uint8_t> DeliveredPixels(media::PixMapHandle pm, media::OSType format) {
  std::vector<uint8_t> out;
  media::LockPixels(pm);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int rows = pm->bounds.bottom - pm->bounds.top, columns = pm->bounds.right - pm->bounds.left;
  const size_t rowBytes = size_t(columns) * (format == 'b16g' ? 2 : 1);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = base + int64_t{y} * media::GetPixRowBytes(pm);
    if (format != 32) {
      out.insert(out.end(), row, row + rowBytes);
      continue;
    }
    for (int x = 0; x < columns; ++x) out.insert(out.end(), row + 4 * x + 1, row + 4 * x + 4);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc)
      outDir = argv[++i];
    else
      files.push_back(arg);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--out DIR] FILES...\n", argv[0]);
    return 2;
  }
  if (dicom::RegisterDicomComponents() != 0) {
    std::fprintf(stderr, "the DICOM components could not be registered\n");
    return 1;
  }
  (void)media::RegisterBuiltInComponents();
  dicom::RegisterDicomDecompressor();
  media::ComponentInstance decompressor = media::OpenDefaultComponent('imdc', 'DICM');
  if (decompressor == nullptr) {
    std::fprintf(stderr, "the DICOM decompressor could not be opened\n");
    return 1;
  }
  // Stored values after the modality transform, with statistics; no window.
  (void)media::CallComponentFunction(decompressor, dicom::kDecompressorSetFlagsSelect,
                                     uint32_t{dicom::kOptionModality | dicom::kOptionStatistics});
  int status = 0;
  uint64_t frames = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration decoding{};
  for (const std::string& path : files) {
    auto since = Clock::now();
    media::ComponentInstance importer = media::OpenDefaultComponent('grip', 'DICM');
    media::ComponentInstance parser = nullptr;
    media::FSSpec spec{path};
    int32_t count = 0;
    media::OSErr err = importer == nullptr ? media::codecConditionErr
                                           : media::GraphicsImportSetDataFile(importer, &spec);
    if (err == 0) err = media::GraphicsImportGetImageCount(importer, &count);
    if (err == 0) err = dicom::DicomImporterGetParser(importer, &parser);
    if (err == 0 && parser == nullptr) err = media::codecConditionErr;
    if (err != 0) {
      std::printf("%s\t0\terror\t%d\n", path.c_str(), err);
      status = 1;
    }
    decoding += Clock::now() - since;
    for (int32_t f = 0; err == 0 && f < count; ++f) {
      since = Clock::now();
      media::ImageDescriptionHandle desc = nullptr;
      media::PixMapHandle pm = nullptr;
      media::OSType format = 0;
      std::vector<uint8_t> data;
      int64_t offset = 0, size = 0;
      media::OSErr ferr = media::GraphicsImportSetImageIndex(importer, f + 1);
      if (ferr == 0) ferr = media::GraphicsImportGetImageDescription(importer, &desc);
      if (ferr == 0) ferr = media::GraphicsImportGetDataOffsetAndSize(importer, &offset, &size);
      if (ferr == 0 && size < 0) ferr = media::codecSizeErr;
      if (ferr == 0) {
        data.resize(size_t(size));
        if (size > 0) ferr = media::GraphicsImportReadData(importer, data.data(), offset, size);
      }
      if (ferr == 0) {
        dicom::DicomPixelInfo info;
        dicom::DicomPixelForm form;
        ferr = dicom::BuildDicomPixelInfo(f, nullptr, 2, parser, &info);
        media::DisposeHandle(info.fragmentInfo);
        if (ferr == 0) ferr = dicom::ReadDicomPixelForm(parser, f, info, &form);
        format = !info.monochrome ? 32 : info.bitsAllocated > 8 ? 'b16g' : 40;
        const media::Rect bounds{0, 0, int16_t(desc->height), int16_t(desc->width)};
        if (ferr == 0) ferr = media::NewPixMapForFormat(&pm, format, &bounds, nullptr);
        if (ferr == 0)
          ferr =
              media::FDecompressImage(data.data(), int64_t(data.size()), desc, pm, nullptr, nullptr,
                                      0, nullptr, media::codecNormalQuality, decompressor);
      }
      decoding += Clock::now() - since;
      FrameValues values;
      if (ferr == 0) ferr = ReadValues(importer, parser, f, data, &values);
      if (ferr == 0 && !outDir.empty()) {
        const std::vector<uint8_t> pixels = DeliveredPixels(pm, format);
        const std::string out =
            outDir + "/" + BaseName(path) + "." + std::to_string(f + 1) + ".raw";
        std::ofstream file(out, std::ios::binary);
        file.write(reinterpret_cast<const char*>(pixels.data()),
                   static_cast<std::streamsize>(pixels.size()));
        if (!file) ferr = media::ioErr;
      }
      const int32_t width = desc != nullptr ? desc->width : 0;
      const int32_t height = desc != nullptr ? desc->height : 0;
      if (pm != nullptr) media::DisposePixMap(pm);
      if (desc != nullptr) media::DisposeImageDescription(desc);
      if (ferr == 0 && values.integers.empty() && values.reals.empty())
        ferr = media::codecBadDataErr;
      if (ferr != 0) {
        std::printf("%s\t%d\terror\t%d\n", path.c_str(), f + 1, ferr);
        status = 1;
        continue;
      }
      if (values.real) {
        const auto [mn, mx] = std::minmax_element(values.reals.begin(), values.reals.end());
        std::printf("%s\t%d\t%d\t%d\t%.17g\t%.17g\t%016llx\n", path.c_str(), f + 1, width, height,
                    *mn, *mx, static_cast<unsigned long long>(Fnv1a(values.reals)));
      } else {
        const auto [mn, mx] = std::minmax_element(values.integers.begin(), values.integers.end());
        std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%016llx\n", path.c_str(), f + 1, width, height, *mn,
                    *mx, static_cast<unsigned long long>(Fnv1a(values.integers)));
      }
      ++frames;
    }
    if (importer != nullptr) (void)media::CloseComponent(importer);
  }
  const double seconds = std::chrono::duration<double>(decoding).count();
  // The frames' lines whole before the summary, where both streams go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "decoding\t%.6f s\t%llu frames\t%.1f frames/s\n", seconds,
               static_cast<unsigned long long>(frames), seconds > 0 ? frames / seconds : 0.0);
  (void)media::CloseComponent(decompressor);
  (void)dicom::UnregisterDicomComponents();
  return status;
}
