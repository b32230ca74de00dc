#pragma once
// The Open dialog's preview: the selected image file drawn small through its graphics importer.

#include <cstdint>
#include <string>
#include <vector>

// The bytes an image of this size takes to draw: rows of whole 16-byte blocks, a 24-bit pixel
// counting as 32 bits.
int64_t EstimateImagePixelBytes(int32_t width, int32_t height, int32_t pixelSize);

// Images above this are not previewed.
constexpr int64_t kMaxPreviewPixelBytes = 16777216;

// Draws the file fitted into maxWidth x maxHeight (never enlarged) as 0xAARRGGBB pixels, rows
// top first. False for a folder, a missing file, a file no importer reads, or one too large.
bool DrawOpenPreview(const std::string& path, int maxWidth, int maxHeight, int* width, int* height,
                     std::vector<uint32_t>* pixels);
