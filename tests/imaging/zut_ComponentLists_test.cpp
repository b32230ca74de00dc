/*
 * Checks the lists of importers and exporters drawn from the component registry, the text that
 * describes movie export settings, and the copying of handles. The list tests register minimal
 * components through a scope guard, ask for a list and look up entries by subtype or component,
 * because the media layer's own components stand in the same registry. The settings tests build an
 * atom container from raw big-endian bytes and compare the whole resulting text.
 */
#include "imaging/zut_ComponentLists.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "imaging_test_support.h"
#include "media/GraphicsExporter.h"
#include "media/GraphicsImporter.h"

using namespace media;
using namespace imaging_test;

namespace {

// A component that opens, closes and says it implements request 0x89 and nothing else.
ComponentResult MinimalEntry(const ComponentParameters& p, void*) {
  switch (p.what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
      return noErr;
    case kComponentCanDoSelect:
      return p.Param(0) == kMovieExportFromProceduresSelect ? 1 : 0;
    // Every other request is refused, so a caller that asks such a component for its kind or MIME
    // type gets an error and has to fall back on the registered name or the subtype.
    default:
      return badComponentSelector;
  }
}

// Keeps a component registered for one scope. Unregistering in the destructor, even after a failed
// ASSERT, keeps it out of the lists that later tests ask for.
class Registered {
 public:
  Registered(FourCC type, FourCC subType, uint32_t flags, const char* name,
             FourCC manufacturer = 0) {
    ComponentDescription cd;
    cd.componentType = type;
    cd.componentSubType = subType;
    cd.componentManufacturer = manufacturer;
    cd.componentFlags = flags;
    c_ = RegisterComponent(cd, MinimalEntry, 0, name, "");
    EXPECT_NE(c_, nullptr);
  }
  ~Registered() { (void)UnregisterComponent(c_); }
  Component get() const { return c_; }

 private:
  Component c_ = nullptr;
};

class ComponentLists : public MediaTest {};

// A second importer for a file type that already has one must not add a second entry.
TEST_F(ComponentLists, ImportersListOncePerFileTypeWithKindMimeAndExtensions) {
  Registered second(GraphicsImporterComponentType, MakeFourCC("PNGf"), 0, "Second PNG");
  const std::vector<ImporterRecord> list = ListGraphicsImporters();
  const auto count = std::count_if(list.begin(), list.end(), [](const ImporterRecord& r) {
    return r.description.componentSubType == MakeFourCC("PNGf");
  });
  EXPECT_EQ(count, 1);
  // The array reference takes exactly four characters and the terminator, so a literal of another
  // length does not compile.
  auto find = [&](const char(&subType)[5]) -> const ImporterRecord* {
    for (const ImporterRecord& r : list)
      if (r.description.componentSubType == MakeFourCC(subType)) return &r;
    return nullptr;
  };
  const ImporterRecord* png = find("PNGf");
  ASSERT_NE(png, nullptr);
  // The entry kept is the one that was there before, not the one registered by this test.
  EXPECT_NE(png->component, second.get());
  const ImporterRecord* jpeg = find("JPEG");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->kind, "JPEG Image");
  EXPECT_EQ(jpeg->mime, "image/jpeg");
  EXPECT_EQ(jpeg->extensions,
            (std::vector<FourCC>{MakeFourCC("JPG "), MakeFourCC("JPEG"), MakeFourCC("JPE ")}));
  const ImporterRecord* pict = find("PICT");
  ASSERT_NE(pict, nullptr);
  EXPECT_EQ(pict->extensions.front(), MakeFourCC("PCT "));
}

// The three guards differ in what the list can learn: one has a name, one has only a subtype, and
// one is a movie exporter, which is described as a file and not as an image.
TEST_F(ComponentLists, ExportersAreNamedFromTheirListTheirNameOrTheirSubtype) {
  Registered named(GraphicsExporterComponentType, MakeFourCC("YYYf"), 0, "Yankee");
  Registered anonymous(GraphicsExporterComponentType, MakeFourCC("ZZZf"), 0, "");
  Registered mover(kMovieExportComponentType, MakeFourCC("ZZZm"), 0, "");
  const std::vector<ExporterRecord> list = ListGraphicsExporters();
  auto find = [&](const char(&subType)[5]) -> const ExporterRecord* {
    for (const ExporterRecord& r : list)
      if (r.subType == MakeFourCC(subType)) return &r;
    return nullptr;
  };
  ASSERT_NE(find("PNGf"), nullptr);
  EXPECT_EQ(find("PNGf")->mime, "image/png");
  // The exporter subtype 'base' must not be offered in the list.
  EXPECT_EQ(find("base"), nullptr);
  ASSERT_NE(find("YYYf"), nullptr);
  EXPECT_EQ(find("YYYf")->kind, "Yankee");
  ASSERT_NE(find("ZZZf"), nullptr);
  // With an empty name and no answer from the component, the kind is the subtype followed by "
  // image". The file type is then the subtype too, and the creator is 'ogle'.
  EXPECT_EQ(find("ZZZf")->kind, "ZZZf image");
  EXPECT_EQ(find("ZZZf")->fileType, MakeFourCC("ZZZf"));
  EXPECT_EQ(find("ZZZf")->creator, MakeFourCC("ogle"));
  // The type text is asked for directly here, with a description that holds just type and subtype.
  // The movie exporter type gives "ZZZm file" where a graphics exporter of the same kind gives
  // "ZZZf image".
  ComponentDescription cd;
  cd.componentType = kMovieExportComponentType;
  cd.componentSubType = MakeFourCC("ZZZm");
  EXPECT_EQ(ReadComponentTypeInfo(mover.get(), cd), "ZZZm file");
}

// Each exporter differs in one condition. The first has the flag and a requested subtype, the
// second lacks the flag, and the third has the flag but a subtype nobody requested. The fourth
// carries a media type in its manufacturer field and is matched through the movie's media.
TEST_F(ComponentLists, MovieExportersPassTheRequest) {
  Registered procedures(kMovieExportComponentType, MakeFourCC("MooV"),
                        kMovieExportFromProceduresFlag, "Movie");
  Registered plain(kMovieExportComponentType, MakeFourCC("mpg4"), 0, "MPEG-4");
  Registered other(kMovieExportComponentType, MakeFourCC("AIFF"), kMovieExportFromProceduresFlag,
                   "Sound");
  Registered sound(kMovieExportComponentType, MakeFourCC("WAVE"),
                   kMovieExportAsksSourceMediaTypeFlag, "Wave", MakeFourCC("soun"));
  // The media layer's own exporters are listed too; only this test's are looked at here.
  const Component mine[] = {procedures.get(), plain.get(), other.get(), sound.get()};
  // The list is taken by value, so entries can be erased without touching the caller's copy.
  auto ours = [&](std::vector<ExporterRecord> list) {
    std::erase_if(list, [&](const ExporterRecord& r) {
      return std::find(std::begin(mine), std::end(mine), r.component) == std::end(mine);
    });
    return list;
  };
  auto subtypes = [&](const std::vector<ExporterRecord>& list) {
    std::vector<FourCC> out;
    for (const ExporterRecord& r : ours(list)) out.push_back(r.subType);
    return out;
  };
  MovieExportRequest request;
  request.flags = kMovieExportFromProceduresFlag;
  request.subTypes = {MakeFourCC("MooV"), MakeFourCC("mpg4")};
  // Of 'MooV' and 'mpg4', both requested, only 'MooV' was registered with the from-procedures
  // flag.
  EXPECT_EQ(subtypes(ListMovieExportersForMovie(request)), std::vector<FourCC>{MakeFourCC("MooV")});
  const std::vector<ExporterRecord> list = ours(ListMovieExportersForMovie(request));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].creator, MakeFourCC("TVOD"));
  EXPECT_EQ(list[0].kind, "Movie");
  EXPECT_TRUE(list[0].mime.empty());

  // No flags are requested here, so the subtype and the media type decide. The exporter asks for
  // 'soun' media: without a movie there is nothing to ask and the list is empty, and with one the
  // callback answers yes for 'soun'.
  MovieExportRequest byMedia;
  byMedia.subTypes = {MakeFourCC("WAVE")};
  EXPECT_TRUE(ListMovieExportersForMovie(byMedia).empty());  // no movie
  byMedia.hasMovie = true;
  byMedia.movieHasMediaType = [](FourCC t) { return t == MakeFourCC("soun"); };
  // The size is that of the whole list, not only of this test's components, so nothing else
  // registered may match 'WAVE' under this request.
  EXPECT_EQ(ListMovieExportersForMovie(byMedia).size(), 1u);
}

// What the export dialog asks for: the media layer's movie exporters that write from procedures.
TEST_F(ComponentLists, TheMediaLayersMovieExportersAreListed) {
  MovieExportRequest request;
  request.flags = kMovieExportFromProceduresFlag;
  request.subTypes = {MakeFourCC("VfW "), MakeFourCC("MooV"), MakeFourCC("dvc!"),
                      MakeFourCC("mpg4"), MakeFourCC("3gpp")};
  std::vector<FourCC> found;
  for (const ExporterRecord& r : ListMovieExportersForMovie(request)) found.push_back(r.subType);
  // Both sides are sorted because the order of the list is not part of the check. A missing, extra
  // or repeated subtype still fails.
  std::sort(found.begin(), found.end());
  std::vector<FourCC> expected = request.subTypes;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// Builds a settings container with one 'vide' atom that holds the spatial ('sptl'), temporal
// ('tprl') and data rate ('drat') atoms. An empty vector leaves its atom out altogether, which is
// a different case from an atom full of zeros. The caller disposes of the container.
QTAtomContainer SettingsContainer(const std::vector<uint8_t>& spatial,
                                  const std::vector<uint8_t>& temporal,
                                  const std::vector<uint8_t>& dataRate = {}) {
  QTAtomContainer c = nullptr;
  EXPECT_EQ(QTNewAtomContainer(&c), noErr);
  QTAtom video = 0;
  EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, MakeFourCC("vide"), 1, 0, 0, nullptr, &video),
            noErr);
  if (!spatial.empty()) {
    EXPECT_EQ(QTInsertChild(c, video, MakeFourCC("sptl"), 1, 0,
                            static_cast<int64_t>(spatial.size()), spatial.data(), nullptr),
              noErr);
  }
  if (!temporal.empty()) {
    EXPECT_EQ(QTInsertChild(c, video, MakeFourCC("tprl"), 1, 0,
                            static_cast<int64_t>(temporal.size()), temporal.data(), nullptr),
              noErr);
  }
  if (!dataRate.empty()) {
    EXPECT_EQ(QTInsertChild(c, video, MakeFourCC("drat"), 1, 0,
                            static_cast<int64_t>(dataRate.size()), dataRate.data(), nullptr),
              noErr);
  }
  return c;
}

TEST_F(ComponentLists, SettingsTextNamesCodecDepthQualityAndRate) {
  // codec type 'zzzz', codec 0, depth 24, spatial quality; temporal quality, rate, key rate.
  auto spatial = [](uint32_t quality) {
    // Fourteen big-endian bytes: four of codec type, four of codec, two of depth and four of
    // quality.
    return std::vector<uint8_t>{'z',
                                'z',
                                'z',
                                'z',
                                0,
                                0,
                                0,
                                0,
                                0,
                                24,
                                static_cast<uint8_t>(quality >> 24),
                                static_cast<uint8_t>(quality >> 16),
                                static_cast<uint8_t>(quality >> 8),
                                static_cast<uint8_t>(quality)};
  };
  // Quality 0x200, frame rate 0, which reads as "Best", and a key frame every 30.
  const std::vector<uint8_t> best = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 30};
  // The frame rate is 16.16 fixed point: 0x001DF852 is 29 + 63570/65536, or 29.97.
  const std::vector<uint8_t> ntsc = {0, 0, 2, 0, 0x00, 0x1D, 0xF8, 0x52, 0, 0, 0, 30};  // 29.97
  std::vector<uint8_t> h264 = spatial(0x200);
  h264[0] = 'a';
  h264[1] = 'v';
  h264[2] = 'c';
  h264[3] = '1';
  // The rate 0x000A0000 is 10.00, and a key rate of 0 drops the key frame phrase from the text.
  const std::vector<uint8_t> tenNoKeys = {0, 0, 2, 0, 0, 10, 0, 0, 0, 0, 0, 0};
  // 250000 bytes a second: 2000 kbit/s.
  const std::vector<uint8_t> rate = {0, 3, 0xD0, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The qualities run through 0x3FF (Max), 0x400 (Lossless), 0x200 (Normal) and 0x123, which has
  // no name. The spatial atoms of 13 and 15 zero bytes lie on either side of the 14 used elsewhere
  // and give no codec text; the temporal part after the shorter one keeps its leading space. A
  // data rate atom of zeros adds nothing.
  struct Case {
    std::vector<uint8_t> spatial, temporal, dataRate;
    const char* text;
  } cases[] = {
      {spatial(0x3FF),
       best,
       {},
       "Codec: 'zzzz', Depth: 24, Max Quality, Frame Rate: Best, Key Frame Every: 30"},
      {spatial(0x400), {}, {}, "Codec: 'zzzz', Depth: 24, Lossless Quality"},
      {spatial(0x123),
       ntsc,
       {},
       "Codec: 'zzzz', Depth: 24, Unknown Quality, Frame Rate: 29.97, Key Frame Every: 30"},
      {std::vector<uint8_t>(13, 0), ntsc, {}, " Frame Rate: 29.97, Key Frame Every: 30"},
      {std::vector<uint8_t>(15, 0), {}, {}, ""},
      // The movie exporters' codecs by their names; a data rate when one is set.
      {h264, tenNoKeys, rate,
       "Codec: 'H.264', Depth: 24, Normal Quality, Frame Rate: 10.00, Data Rate: 2000 kbit/s"},
      {h264, {}, std::vector<uint8_t>(16, 0), "Codec: 'H.264', Depth: 24, Normal Quality"},
  };
  for (const Case& c : cases) {
    QTAtomContainer settings = SettingsContainer(c.spatial, c.temporal, c.dataRate);
    // The old content shows that the text is replaced, even in the case where the result is empty.
    std::string text = "junk";
    EXPECT_EQ(DescribeMovieExportSettings(settings, &text), noErr);
    EXPECT_EQ(text, c.text);
    (void)QTDisposeAtomContainer(settings);
  }
  // Twenty zero bytes are a valid handle but not an atom container, so the call must fail with
  // paramErr.
  Handle notAContainer = NewHandleClear(20);
  std::string text;
  EXPECT_EQ(DescribeMovieExportSettings(notAContainer, &text), paramErr);
  DisposeHandle(notAContainer);
}

// The target is passed by address: a null one receives a new handle, and an existing one takes the
// source's length, here shrinking from 100 bytes to 6.
TEST_F(ComponentLists, HandleCopiesReplaceOrMake) {
  Handle source = nullptr;
  ASSERT_EQ(PtrToHand("abcdef", &source, 6), noErr);
  Handle made = nullptr;
  ASSERT_EQ(CopyHandleData(source, &made), noErr);
  // The length is given because the copied bytes have no terminator.
  EXPECT_EQ(std::string(*made, 6), "abcdef");
  Handle resized = NewHandle(100);
  ASSERT_EQ(CopyHandleData(source, &resized), noErr);
  EXPECT_EQ(GetHandleSize(resized), 6);
  Handle any = nullptr;
  ASSERT_EQ(NewHandleAnyHeap(10, &any), noErr);
  EXPECT_EQ(GetHandleSize(any), 10);
  for (Handle h : {source, made, resized, any}) DisposeHandle(h);
}

}  // namespace
