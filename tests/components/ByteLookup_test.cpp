#include "components/ByteLookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Every index through a table whose entries all differ from their index and from their
// neighbours, on every path the processor has: lengths around whole 32- and 64-byte steps,
// starts off any alignment, and in place.
TEST(ByteLookup, EveryIndexOnEveryPath) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 167 + 91);
  std::vector<uint8_t> in(300);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 73 + (i >> 8) * 5);
  using dicom::ByteLookupPath;
  for (const ByteLookupPath path :
       {ByteLookupPath::kVbmi, ByteLookupPath::kAvx2, ByteLookupPath::kBytewise}) {
    dicom::LimitByteLookupPath(path);
    for (const int32_t start : {0, 1, 7}) {
      for (const int32_t count : {0, 1, 63, 64, 65, 127, 128, 200, 256, 293}) {
        SCOPED_TRACE(testing::Message() << "path " << int(dicom::CurrentByteLookupPath())
                                        << " start " << start << " count " << count);
        std::vector<uint8_t> out(in.size(), 0xA5), same = in;
        dicom::LookUpBytes(table, in.data() + start, out.data() + start, count);
        dicom::LookUpBytes(table, same.data() + start, same.data() + start, count);
        for (size_t i = 0; i < in.size(); ++i) {
          const bool looked = int32_t(i) >= start && int32_t(i) < start + count;
          ASSERT_EQ(out[i], looked ? table[in[i]] : 0xA5) << i;
          ASSERT_EQ(same[i], looked ? table[in[i]] : in[i]) << "in place, " << i;
        }
      }
    }
  }
  dicom::LimitByteLookupPath(ByteLookupPath::kVbmi);
}

}  // namespace
