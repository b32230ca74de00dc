#pragma once
// Interface metrics and fonts set once at start.
//
// The full metrics and text styles come with the interface helpers; these set what the
// first start needs.

#include <cstdint>

extern int16_t gButtonHeight;

void SetUpInterfaceMetrics();
void SetUpInterfaceFonts();
