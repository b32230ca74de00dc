/*
 * Builds a movie with one video track whose samples refer into the sequence's files. A movie
 * already in the caller's cache is handed out again when its size and kind match. Otherwise the
 * cache is emptied first, each child adds its samples in sequence order, and only a complete movie
 * is kept. The pointer given out is borrowed and lasts until the cache is cleared or refilled.
 */
#include "documents/zut_SequenceMovie.h"

#include <cmath>

#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/zut_ImageSource.h"

namespace {

void PutBigEndian(uint8_t* out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  out[0] = static_cast<uint8_t>(u >> 24);
  out[1] = static_cast<uint8_t>(u >> 16);
  out[2] = static_cast<uint8_t>(u >> 8);
  out[3] = static_cast<uint8_t>(u);
}

}  // namespace

zut_WindowRecord MakeCineWindowRecord(double centre, double width) {
  zut_WindowRecord record{};
  // lround takes halves away from zero, so a centre of 40.5 becomes 41 and is written as the bytes
  // 00 00 00 29.
  PutBigEndian(record.bytes, static_cast<int32_t>(std::lround(centre)));
  PutBigEndian(record.bytes + 4, static_cast<int32_t>(std::lround(width)));
  return record;
}

media::OSErr GetSequenceMovie(media::Movie* movie, dk_SequenceBase* sequence, media::Fixed width,
                              media::Fixed height, const zut_WindowRecord* window,
                              zut_CineMovieCache* cache) {
  if (movie == nullptr || cache == nullptr) return media::paramErr;
  *movie = nullptr;
  if (sequence == nullptr || sequence->GetFrameCount() < 1) return media::paramErr;
  if (cache->Holds(width, height, true)) {
    *movie = cache->movie.get();
    return media::noErr;
  }
  // The samples' records, about this much each, take their room before they are made.
  constexpr int64_t kSampleRecordBytes = 64;
  cache->Clear();
  // Clear has already given back the old movie's share, so one movie is counted at a time: 300
  // frames take 300 * 64 = 19200 bytes.
  cache->memory.TakeAnyway(int64_t{sequence->GetFrameCount()} * kSampleRecordBytes);
  media::Movie m = nullptr;
  if (media::NewMovie(0, &m) != media::noErr || m == nullptr) return media::invalidMovie;
  // From here each early return disposes of the unfinished movie, until Keep takes it over.
  media::MovieOwner built(m);
  media::Track track = nullptr;
  media::Media media = nullptr;
  if (media::SetMovieTimeScale(m, 1000) != media::noErr ||
      media::NewMovieTrack(m, width, height, 0, &track) != media::noErr ||
      media::NewTrackMedia(track, media::VideoMediaType, 1000, nullptr, 0, &media) !=
          media::noErr) {
    return media::invalidMovie;
  }
  dk_ImageSource* current = sequence->GetCurrentImageSource();
  if (current == nullptr || !current->IsDicomGreyscale()) window = nullptr;
  double movieTimeMs = 0;
  for (int32_t n = 1; n <= sequence->ChildCount(); ++n) {
    auto* file = dynamic_cast<dk_ImageFile*>(sequence->GetChild(n));
    auto* source =
        file != nullptr ? dynamic_cast<zut_ImageSource*>(file->GetImageSource()) : nullptr;
    if (source == nullptr) return media::paramErr;
    const media::OSErr err = source->AddFrameReferencesToMedia(media, window, &movieTimeMs);
    if (err != media::noErr) return err;
  }
  // The samples lie in the media alone until this edit places its whole duration in the track,
  // from time 0 at normal rate.
  media::OSErr err = media::InsertMediaIntoTrack(track, 0, 0, media::GetMediaDuration(media),
                                                 media::IntToFixed(1));
  if (err == media::noErr) err = media::SetTrackEnabled(track, true);
  if (err != media::noErr) return err;
  cache->Keep(std::move(built), width, height, true);
  *movie = cache->movie.get();
  return media::noErr;
}
