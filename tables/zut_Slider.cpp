/*
 * Hands its range, tick count and message to the kit's slider.
 */
#include "tables/zut_Slider.h"

zut_Slider::zut_Slider(const CP_Frame& frame, int32_t maximum, int32_t ticks, int32_t valueMessage)
    : CP_Slider(frame, 0, maximum, 0, ticks, valueMessage) {}
