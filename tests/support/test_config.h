#pragma once
// Where the tests find this tree, its build, the viewer and the sample files of this machine.
// The paths are the build's own, written into one generated source (test_config.cpp.in): the
// sources that include this header stay alike in every clone, so that a clone at another path
// finds them compiled in the compiler cache.

namespace test_config {

const char* SourceDir();
const char* BinaryDir();
const char* TestDataDir();
// Empty when pydicom's test files are not installed.
const char* PydicomDir();
// Empty unless scripts/setup unpacked octave-dicom's sample images.
const char* OctaveDicomDir();
const char* DcmtkBinDir();
const char* ViewerPath();

}  // namespace test_config

#define OSTREL_SOURCE_DIR (::test_config::SourceDir())
#define OSTREL_BINARY_DIR (::test_config::BinaryDir())
#define OSTREL_TEST_DATA_DIR (::test_config::TestDataDir())
#define OSTREL_PYDICOM_DIR (::test_config::PydicomDir())
#define OSTREL_OCTAVE_DICOM_DIR (::test_config::OctaveDicomDir())
#define OSTREL_DCMTK_BIN_DIR (::test_config::DcmtkBinDir())
#define OSTREL_VIEWER_PATH (::test_config::ViewerPath())
