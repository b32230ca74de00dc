// decode_frames [--out DIR] FILES...: decodes every frame of each file and prints
//   path<TAB>frame<TAB>width<TAB>height<TAB>min<TAB>max<TAB>checksum
// per frame (frames from 1). min and max are of the stored values as the file holds them (signed
// where Pixel Representation is 1, before any modality transform; over all samples for colour).
// The checksum is FNV-1a (64-bit, hex) over those stored values, each as 4 little-endian bytes,
// in the file's sample order. With --out, each frame's decoded pixels go to
// DIR/<file name>.<frame>.raw as the DICOM decompressor delivers them through the media layer:
// 'b16g' (big-endian 16-bit, 0 black) for grey frames wider than 8 bits, else 8-bit grey with
// 255 black; modality transform applied, no window. Colour frames are decoded into 32-bit pixels
// and written as R, G, B bytes a pixel. min, max and the checksum come from the native
// readers directly. A frame that fails prints
// path<TAB>frame<TAB>error<TAB>code and the run ends with status 1.
// At the end, on standard error: the time spent decoding (opening and parsing each file, reading
// and decoding its frames to stored values), without the checksums, the printing and the --out
// images, and the frames per second it makes.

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
#include "components/DicomGreyPaths.h"
#include "components/DicomImageDescription.h"
#include "components/DicomParser.h"
#include "components/DicomPixelInfo.h"
#include "components/DicomRleDecode.h"
#include "media/Components.h"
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
    media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
    dk_FileSpec spec;
    media::OSErr err = ci == nullptr ? -8972 : spec.SetFromPath(path);
    if (err == 0) err = dicom::DicomParserOpen(ci, &spec, dicom::kFileSpecDataRef);
    dicom::DicomPixelInfo first;
    if (err == 0) err = dicom::BuildDicomPixelInfo(0, nullptr, 2, ci, &first);
    media::DisposeHandle(first.fragmentInfo);
    if (err != 0) {
      std::printf("%s\t0\terror\t%d\n", path.c_str(), err);
      status = 1;
    }
    decoding += Clock::now() - since;
    for (int32_t f = 0; err == 0 && f < first.frameCount; ++f) {
      since = Clock::now();
      dicom::GreyFrameState state;
      std::vector<uint8_t> data;
      std::vector<int32_t> stored;
      media::OSErr ferr = dicom::BuildDicomPixelInfo(f, nullptr, 2, ci, &state.pixels);
      uint32_t fragments[2] = {1, 0};
      if (state.pixels.fragmentInfo != nullptr &&
          media::GetHandleSize(state.pixels.fragmentInfo) >= 8)
        std::memcpy(fragments, *state.pixels.fragmentInfo, 8);
      media::DisposeHandle(state.pixels.fragmentInfo);
      state.pixels.fragmentInfo = nullptr;
      const bool compressed = dicom::IsCompressedCodecClass(state.pixels.codecClass);
      const bool unknown = state.pixels.codecClass == dicom::kCodecUnknown;
      if (ferr == 0 && state.pixels.codecClass != dicom::kCodecNative && !compressed && !unknown)
        ferr = -8962;
      if (ferr == 0) ferr = dicom::ReadFrameData(ci, f, &data);
      // A syntax without a codec class of its own (deflated data arrives inflated) is native when
      // the frame holds exactly a native frame's bytes, as the decompressor decides.
      if (ferr == 0 && unknown) {
        const uint64_t nativeSize = uint64_t(state.pixels.rows) * state.pixels.columns *
                                    uint64_t(state.pixels.samplesPerPixel) *
                                    uint64_t(state.pixels.bytesPerSample);
        if (data.size() == nativeSize)
          state.pixels.codecClass = dicom::kCodecNative;
        else
          ferr = -8962;
      }
      // The stored values of a compressed frame come from its decoders, as a native frame's
      // would (YBR JPEG and JPEG 2000 colour come out RGB); the --out image goes through the
      // decompressor with the compressed bytes.
      std::vector<uint8_t> compressedData;
      if (ferr == 0 && compressed) {
        std::vector<uint8_t> native;
        if (state.pixels.codecClass == dicom::kCodecRle && state.pixels.bitsAllocated == 32)
          ferr = DecodeRleToNative(state.pixels, data, &native);
        else
          ferr = dicom::DecompressFrameToNative(state.pixels, fragments[0], fragments[1],
                                                state.pixels.columns, state.pixels.rows,
                                                data.data(), data.size(), &native);
        compressedData.swap(data);
        data.swap(native);
        state.pixels.codecClass = dicom::kCodecNative;
        state.pixels.bigEndianData = 0;
        state.pixels.planarConfiguration = 0;
      }
      if (ferr == 0)
        ferr = state.pixels.monochrome
                   ? dicom::ReadStoredGreyValues(&state, data.data(), data.size(), &stored)
                   : ReadColourSamples(state.pixels, data, &stored);
      decoding += Clock::now() - since;
      std::vector<uint8_t> decoded;
      if (ferr == 0 && !outDir.empty()) {
        {
          const bool colour = !state.pixels.monochrome;
          const bool wide = !colour && state.pixels.bitsAllocated > 8;
          const int16_t rows = static_cast<int16_t>(state.pixels.rows);
          const int16_t columns = static_cast<int16_t>(state.pixels.columns);
          const media::OSType format = colour ? 32 : wide ? 'b16g' : 40;
          media::ImageDescriptionHandle desc = nullptr;
          dicom::DicomPixelInfo info;
          ferr = dicom::BuildDicomPixelInfo(f, nullptr, 2, ci, &info);
          if (ferr == 0) ferr = dicom::BuildDicomImageDescription(f, ci, &info, &desc, nullptr);
          media::DisposeHandle(info.fragmentInfo);
          media::PixMapHandle pm = nullptr;
          media::Rect bounds{0, 0, rows, columns};
          if (ferr == 0) ferr = media::NewPixMapForFormat(&pm, format, &bounds, nullptr);
          if (ferr == 0)
            ferr = media::FDecompressImage(
                compressed ? compressedData.data() : data.data(),
                static_cast<int64_t>(compressed ? compressedData.size() : data.size()), desc, pm,
                nullptr, nullptr, 0, nullptr, media::codecNormalQuality, decompressor);
          if (ferr == 0) {
            media::LockPixels(pm);
            const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
            const size_t rowBytes = size_t(columns) * (wide ? 2 : 1);
            for (int y = 0; y < rows; ++y) {
              const uint8_t* row = base + int64_t{y} * media::GetPixRowBytes(pm);
              if (!colour) {
                decoded.insert(decoded.end(), row, row + rowBytes);
                continue;
              }
              // A, R, G, B pixels: R, G, B written.
              for (int x = 0; x < columns; ++x)
                decoded.insert(decoded.end(), row + 4 * x + 1, row + 4 * x + 4);
            }
          }
          if (pm != nullptr) media::DisposePixMap(pm);
          if (desc != nullptr) media::DisposeImageDescription(desc);
          if (ferr == 0) {
            const std::string out =
                outDir + "/" + BaseName(path) + "." + std::to_string(f + 1) + ".raw";
            std::ofstream file(out, std::ios::binary);
            file.write(reinterpret_cast<const char*>(decoded.data()),
                       static_cast<std::streamsize>(decoded.size()));
            if (!file) ferr = -36;
          }
        }
      }
      if (ferr != 0 || stored.empty()) {
        std::printf("%s\t%d\terror\t%d\n", path.c_str(), f + 1, ferr != 0 ? ferr : -8969);
        status = 1;
        continue;
      }
      const auto [mn, mx] = std::minmax_element(stored.begin(), stored.end());
      std::printf("%s\t%d\t%u\t%u\t%d\t%d\t%016llx\n", path.c_str(), f + 1, state.pixels.columns,
                  state.pixels.rows, *mn, *mx, static_cast<unsigned long long>(Fnv1a(stored)));
      ++frames;
    }
    if (ci != nullptr) (void)media::CloseComponent(ci);
  }
  const double seconds = std::chrono::duration<double>(decoding).count();
  std::fprintf(stderr, "decoding\t%.6f s\t%llu frames\t%.1f frames/s\n", seconds,
               static_cast<unsigned long long>(frames), seconds > 0 ? frames / seconds : 0.0);
  (void)media::CloseComponent(decompressor);
  (void)dicom::UnregisterDicomComponents();
  return status;
}
