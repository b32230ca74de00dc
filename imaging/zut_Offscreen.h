#pragma once
// The viewer's offscreen: keeps a copy of its colour table for the paths that change it.

#include "imaging/CQTOffscreen.h"

class zut_Offscreen : public CQTOffscreen {
 public:
  ~zut_Offscreen() override;
  // Keeps a copy of the pixel map's colour table (indexed worlds of 2 to 8 bits and grey
  // worlds of 2 to 8 bits; others: nothing).
  [[nodiscard]] media::OSErr SaveColorTable();
  media::CTabHandle savedColorTable() const { return savedTable_; }
  // A decoded frame of real values (32-bit integers, floats) holds 16-bit values v whose real
  // value is offset + scale x v; `known` only for such a frame.
  struct ValueMap {
    bool known = false;
    double scale = 1, offset = 0;
  };
  void SetValueMap(const ValueMap& map) { valueMap_ = map; }
  const ValueMap& valueMap() const { return valueMap_; }

 private:
  media::CTabHandle savedTable_ = nullptr;  // owned
  ValueMap valueMap_;
};

[[nodiscard]] media::OSErr NewZutOffscreenForDescription(std::unique_ptr<zut_Offscreen>* out,
                                                         media::ImageDescriptionHandle desc,
                                                         int16_t width, int16_t height,
                                                         int32_t flag);
// An offscreen for the description drawn straight into pixels the caller owns and keeps for the
// offscreen's lifetime, rows `rowBytes` apart (a slice of a volume).
[[nodiscard]] media::OSErr NewZutOffscreenOver(std::unique_ptr<zut_Offscreen>* out,
                                               media::ImageDescriptionHandle desc, int16_t width,
                                               int16_t height, media::Ptr pixels, int64_t rowBytes);
[[nodiscard]] media::OSErr NewZutOffscreen(std::unique_ptr<zut_Offscreen>* out,
                                           media::OSType format, int16_t width, int16_t height,
                                           int32_t flag);
[[nodiscard]] media::OSErr NewZutOffscreenGrey8(std::unique_ptr<zut_Offscreen>* out, int16_t width,
                                                int16_t height, media::Fixed hRes,
                                                media::Fixed vRes, int32_t flag);
