#pragma once
// The image attributes of the grey frames the benchmarks generate with DCMTK.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <cstdint>

namespace bench {

// One sample per pixel, MONOCHROME2, unsigned, the high bit just under the stored bits.
inline void PutGreyImage(DcmDataset* ds, uint16_t rows, uint16_t columns, uint16_t bitsAllocated,
                         uint16_t bitsStored) {
  ds->putAndInsertUint16(DCM_Rows, rows);
  ds->putAndInsertUint16(DCM_Columns, columns);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_BitsAllocated, bitsAllocated);
  ds->putAndInsertUint16(DCM_BitsStored, bitsStored);
  ds->putAndInsertUint16(DCM_HighBit, uint16_t(bitsStored - 1));
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
}

}  // namespace bench
